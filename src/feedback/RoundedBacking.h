#pragma once

#include <QColor>
#include <QWidget>

namespace zelm::feedback {

// A rounded rectangle behind its children: the editor's and the chips' backing.
class RoundedBacking : public QWidget {
public:
    explicit RoundedBacking(QWidget *parent) : QWidget(parent) {}
    QColor fill;
    QColor stroke;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace zelm::feedback
