#pragma once

#include <QProxyStyle>

namespace zelm {

// The application's widget style: the desktop's own, except for one thing the
// style sheet's QMenu rule (the border) does to menu items. For every item
// not under the pointer the style sheet hands the base style clear button
// and window colours, and the base style (Fusion) draws the sunken panel
// behind a checked item's icon from them: a black box. Such an item gets the
// menu's own colours back.
class MenuItemStyle final : public QProxyStyle {
    Q_OBJECT
public:
    // Takes `base` (none: the desktop's default style).
    explicit MenuItemStyle(QStyle *base = nullptr);

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override;
};

} // namespace zelm
