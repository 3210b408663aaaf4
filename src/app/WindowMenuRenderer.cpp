/*
 * Turns the menu data into Qt menus, replacing the bar's contents on each render. fill() calls
 * itself for submenus and gives every menu a MenuIconTint filter. The icon name is stored as a
 * property on each action, which lets the filter draw the icon again in new palette colours
 * without the original data.
 */
#include "app/WindowMenuRenderer.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "design/icons/ZelmIconImage.h"
#include "design/icons/ZelmIconName.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>

namespace zelm {

namespace {
const Logger logger("lifecycle");

const char *const iconProperty = "zelmMenuIcon";

// The icons of a menu's items are tinted from its palette when made: they
// are made again when the palette changes (the desktop between light and
// dark while the theme follows it).
class MenuIconTint final : public QObject {
public:
    // The menu is the parent, so the filter is freed with it and nobody else has to keep it.
    explicit MenuIconTint(QMenu &menu) : QObject(&menu), m_menu(&menu) { menu.installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto type = event->type();
        if (watched == m_menu && (type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange))
            callSafely(logger, "WindowMenuRenderer::retint", [this] { retint(); });
        // Only observes: the menu still handles the palette change itself.
        return false;
    }

private:
    void retint()
    {
        const QPalette palette = m_menu->palette();
        for (QAction *action : m_menu->actions()) {
            const auto name = ZelmIconName::fromRawValue(action->property(iconProperty).toString());
            // Actions whose property gives no icon name are left as they are.
            if (name)
                action->setIcon(ZelmIconImage::menuTemplateIcon(*name, 16, palette));
        }
    }

    QMenu *m_menu;
};

void setMenuIcon(QAction &action, ZelmIconName name, const QMenu &menu)
{
    action.setProperty(iconProperty, name.rawValueString());
    action.setIcon(ZelmIconImage::menuTemplateIcon(name, 16, menu.palette()));
}
} // namespace

void WindowMenuRenderer::render(QMenuBar &bar, const std::vector<MenuCommands::Menu> &menus)
{
    // Old menus go later: one of their actions may be what triggered this.
    const QList<QAction *> old = bar.actions();
    for (QAction *action : old) {
        bar.removeAction(action);
        // Removing the action only takes it off the bar; the menu behind it has to be deleted
        // separately.
        if (QMenu *menu = action->menu())
            menu->deleteLater();
    }
    for (const MenuCommands::Menu &model : menus) {
        // Parented to the bar because addMenu() does not take ownership of a menu passed to it.
        auto *menu = new QMenu(model.title, &bar);
        fill(*menu, model.items);
        bar.addMenu(menu);
    }
}

void WindowMenuRenderer::fill(QMenu &menu, const std::vector<MenuCommands::Item> &items)
{
    new MenuIconTint(menu);
    for (const MenuCommands::Item &item : items) {
        switch (item.kind) {
        case MenuCommands::Item::Kind::separator:
            menu.addSeparator();
            break;
        case MenuCommands::Item::Kind::submenu: {
            QMenu *sub = menu.addMenu(item.title);
            // The submenu's own action belongs to the parent menu's actions, so it takes the
            // parent's palette and the parent's filter retints it.
            if (item.icon)
                setMenuIcon(*sub->menuAction(), *item.icon, menu);
            sub->setEnabled(item.enabled);
            fill(*sub, item.children);
            break;
        }
        case MenuCommands::Item::Kind::action: {
            QAction *action = menu.addAction(item.title);
            QList<QKeySequence> shortcuts;
            if (!item.shortcut.isEmpty())
                shortcuts << item.shortcut;
            // The main shortcut stays first, since Qt shows the first of the list beside the
            // title.
            shortcuts << item.alternateShortcuts;
            action->setShortcuts(shortcuts);
            action->setEnabled(item.enabled);
            action->setCheckable(item.checkable);
            // Must follow setCheckable(), as Qt ignores a check on an action that is not
            // checkable.
            action->setChecked(item.checked);
            if (item.icon)
                setMenuIcon(*action, *item.icon, menu);
            if (item.trigger) {
                // Qt flips a checkable action before it emits triggered, so the mark from render
                // time is put back first. A choice that takes effect shows its new mark at the
                // next render.
                connectGuarded(action, &QAction::triggered, action, logger, "WindowMenuRenderer::menuCommand",
                               [action, trigger = item.trigger, checked = item.checked] {
                                   // The mark follows the stored state, not the click.
                                   if (action->isCheckable())
                                       action->setChecked(checked);
                                   trigger();
                               });
            }
            break;
        }
        }
    }
}

} // namespace zelm
