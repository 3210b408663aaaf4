#pragma once

#include <QObject>

class QCheckBox;

namespace zelm::feedback {

// Clicks on the checkbox's wrapping label toggle the box.
class ToggleOnClick : public QObject {
public:
    ToggleOnClick(QCheckBox *box, QObject *parent) : QObject(parent), m_box(box) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCheckBox *m_box;
};

} // namespace zelm::feedback
