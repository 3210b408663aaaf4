#include "platform/tray/SystemTrayStatusItem.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QCursor>

namespace zelm::platform {

namespace {

const Logger logger("status-item");

} // namespace

SystemTrayStatusItem::SystemTrayStatusItem(QObject *parent) : StatusItem(parent)
{
    connect(&m_menu, &QMenu::aboutToShow, this, &StatusItem::menuAboutToShow);
    connect(&m_menu, &QMenu::aboutToHide, this, &StatusItem::menuAboutToHide);
    connectGuarded(&m_tray, &QSystemTrayIcon::activated, this, logger, "SystemTrayStatusItem::activated",
                   [this](QSystemTrayIcon::ActivationReason reason) {
                       if (reason != QSystemTrayIcon::Trigger)
                           return;
                       Q_EMIT activated();
                       // A click on the item opens its menu, as the context click does.
                       if (!m_menu.isVisible())
                           m_menu.popup(QCursor::pos());
                   });
    m_tray.setContextMenu(&m_menu);
}

SystemTrayStatusItem::~SystemTrayStatusItem()
{
    m_tray.setContextMenu(nullptr);
}

void SystemTrayStatusItem::setIcon(const QIcon &icon)
{
    m_tray.setIcon(icon);
}

void SystemTrayStatusItem::setToolTip(const QString &text)
{
    m_tray.setToolTip(text);
}

void SystemTrayStatusItem::setMenu(StatusMenu menu)
{
    m_renderer.render(m_menu, menu);
}

void SystemTrayStatusItem::setEntryTitle(const QString &key, const QString &title)
{
    m_renderer.setTitle(key, title);
}

void SystemTrayStatusItem::closeMenu()
{
    // A menu shown by the host over D-Bus cannot be closed from here; it
    // reads the rebuilt layout the next time it opens.
    if (m_menu.isVisible())
        m_menu.hide();
}

void SystemTrayStatusItem::show()
{
    m_tray.show();
}

bool SystemTrayStatusItem::isShownByHost() const
{
    return m_tray.isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace zelm::platform

#include "moc_SystemTrayStatusItem.cpp"
