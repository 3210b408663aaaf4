/*
 * Steps in before the base style draws a menu item and fills in palette colours that arrive fully
 * transparent, taking them from the menu widget's own palette. Everything else goes to the base
 * style unchanged.
 */
#include "design/MenuItemStyle.h"

#include <QStyleOptionMenuItem>
#include <QWidget>

namespace zelm {

MenuItemStyle::MenuItemStyle(QStyle *base) : QProxyStyle(base) {}

void MenuItemStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                const QWidget *widget) const
{
    if (element == CE_MenuItem && widget) {
        if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
            const QPalette &given = item->palette;
            if (given.color(QPalette::Button).alpha() == 0 || given.color(QPalette::Window).alpha() == 0) {
                // The option is const and belongs to the caller, so the repair goes into a copy.
                QStyleOptionMenuItem mended(*item);
                const QPalette &own = widget->palette();
                // Each role is checked alone: with a clear Button and a visible Window, just
                // Button is replaced, in all three colour groups.
                for (const auto role : {QPalette::Button, QPalette::Window})
                    if (given.color(role).alpha() == 0)
                        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                            mended.palette.setColor(group, role, own.color(group, role));
                QProxyStyle::drawControl(element, &mended, painter, widget);
                return;
            }
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

} // namespace zelm

#include "moc_MenuItemStyle.cpp"
