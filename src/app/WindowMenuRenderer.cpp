#include "app/WindowMenuRenderer.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "design/icons/ZelmIconImage.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace zelm {

namespace {
const Logger logger("lifecycle");
}

void WindowMenuRenderer::render(QMenuBar &bar, const std::vector<MenuCommands::Menu> &menus)
{
    // Old menus go later: one of their actions may be what triggered this.
    const QList<QAction *> old = bar.actions();
    for (QAction *action : old) {
        bar.removeAction(action);
        if (QMenu *menu = action->menu())
            menu->deleteLater();
    }
    for (const MenuCommands::Menu &model : menus) {
        auto *menu = new QMenu(model.title, &bar);
        fill(*menu, model.items);
        bar.addMenu(menu);
    }
}

void WindowMenuRenderer::fill(QMenu &menu, const std::vector<MenuCommands::Item> &items)
{
    for (const MenuCommands::Item &item : items) {
        switch (item.kind) {
        case MenuCommands::Item::Kind::separator:
            menu.addSeparator();
            break;
        case MenuCommands::Item::Kind::submenu: {
            QMenu *sub = menu.addMenu(item.title);
            if (item.icon)
                sub->setIcon(ZelmIconImage::menuTemplateIcon(*item.icon, 16, menu.palette()));
            sub->setEnabled(item.enabled);
            fill(*sub, item.children);
            break;
        }
        case MenuCommands::Item::Kind::action: {
            QAction *action = menu.addAction(item.title);
            QList<QKeySequence> shortcuts;
            if (!item.shortcut.isEmpty())
                shortcuts << item.shortcut;
            shortcuts << item.alternateShortcuts;
            action->setShortcuts(shortcuts);
            action->setEnabled(item.enabled);
            action->setCheckable(item.checkable);
            action->setChecked(item.checked);
            if (item.icon)
                action->setIcon(ZelmIconImage::menuTemplateIcon(*item.icon, 16, menu.palette()));
            if (item.trigger) {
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
