/*
 * Builds a QMenu from the plain menu model and keeps the actions of keyed rows, so that a title
 * can change later without a rebuild. render empties the menu and then fill walks the entries,
 * calling itself for submenus; rows at any depth end up in the same m_keyed. setTitle works on
 * what the last render left there.
 */
#include "platform/tray/StatusMenuRenderer.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>
#include <QWidgetAction>

namespace zelm::platform {

namespace {

const Logger logger("status-item");

// Submenus are child widgets of the menu, which QMenu::clear() leaves alone.
const char *renderedProperty = "zelmRenderedSubmenu";

} // namespace

void StatusMenuRenderer::render(QMenu &menu, const StatusMenu &model)
{
    m_keyed.clear();
    // Collected before the new submenus are added, or they would be deleted along with the old
    // ones.
    const auto oldSubmenus = menu.findChildren<QMenu *>(Qt::FindDirectChildrenOnly);
    menu.clear();
    for (QMenu *old : oldSubmenus) {
        // Only submenus marked by fill are removed; other child menus stay. deleteLater waits for
        // the event loop, in case a submenu's own event is still being handled.
        if (old->property(renderedProperty).toBool()) {
            old->hide();
            old->deleteLater();
        }
    }
    menu.setTitle(model.title);
    fill(menu, model.entries);
}

void StatusMenuRenderer::fill(QMenu &menu, const std::vector<StatusMenuEntry> &entries)
{
    using Kind = StatusMenuEntry::Kind;
    for (const StatusMenuEntry &entry : entries) {
        QAction *action = nullptr;
        switch (entry.kind) {
        case Kind::Separator:
            menu.addSeparator();
            continue;
        case Kind::Header:
            action = menu.addAction(entry.title);
            action->setEnabled(false);
            break;
        case Kind::Submenu: {
            // The parent menu owns the submenu, and the submenu owns its menuAction, so deleting
            // the submenu also removes its row.
            auto *submenu = new QMenu(entry.submenuTitle.isEmpty() ? entry.title : entry.submenuTitle, &menu);
            submenu->setProperty(renderedProperty, true);
            fill(*submenu, entry.children);
            action = submenu->menuAction();
            action->setText(entry.title);
            menu.addAction(action);
            break;
        }
        case Kind::View:
            if (entry.makeView) {
                auto *widgetAction = new QWidgetAction(&menu);
                widgetAction->setDefaultWidget(entry.makeView());
                action = widgetAction;
            } else {
                action = new QAction(&menu);
            }
            action->setText(entry.title);
            menu.addAction(action);
            break;
        case Kind::Action:
            action = menu.addAction(entry.title);
            break;
        }
        // Headers were disabled above; entry.enabled is true by default and would make them
        // selectable again.
        if (entry.kind != Kind::Header)
            action->setEnabled(entry.enabled);
        if (!entry.shortcut.isEmpty())
            action->setShortcut(QKeySequence(entry.shortcut, QKeySequence::PortableText));
        if (!entry.icon.isNull())
            action->setIcon(entry.icon);
        // The callback is copied into the connection, so the row still works after the model is
        // gone.
        if (entry.trigger)
            connectGuarded(action, &QAction::triggered, action, logger, "StatusMenuRenderer::trigger",
                           [trigger = entry.trigger] { trigger(); });
        if (!entry.key.isEmpty())
            m_keyed.insert(entry.key, action);
    }
}

bool StatusMenuRenderer::setTitle(const QString &key, const QString &title)
{
    // Null both for an unknown key and for an action that has been deleted since, as QPointer
    // clears itself.
    const QPointer<QAction> action = m_keyed.value(key);
    if (!action)
        return false;
    action->setText(title);
    return true;
}

} // namespace zelm::platform
