#pragma once

#include "design/icons/ZelmIconName.h"

#include <QWidget>

class QLabel;

namespace zelm {

class ZelmIcon;

// A localised title beside a standard-weight icon. The icon carries no label,
// so the title is the element's accessible text.
class ZelmIconLabel final : public QWidget {
    Q_OBJECT
public:
    // `titleKey` is looked up in the "Localizable" translation context.
    ZelmIconLabel(const char *titleKey, ZelmIconName icon, qreal size, QWidget *parent = nullptr);

    QString title() const;
    ZelmIcon *icon() const { return m_icon; }

private:
    ZelmIcon *m_icon;
    QLabel *m_title;
};

} // namespace zelm
