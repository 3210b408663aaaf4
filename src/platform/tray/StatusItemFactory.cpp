/*
 * Picks the status item once per call: the system tray one if Qt finds a tray at that moment, else
 * the dummy. A tray that appears later does not change an item already made.
 */
#include "platform/tray/DummyStatusItem.h"
#include "platform/tray/StatusItem.h"
#include "platform/tray/SystemTrayStatusItem.h"

#include "core/Logger.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>

#include <atomic>

namespace zelm::platform {

namespace {
const Logger logger("status-item");
std::atomic_bool toldMissing{false};
} // namespace

std::unique_ptr<StatusItem> makeStatusItem(QObject *parent)
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        return std::make_unique<SystemTrayStatusItem>(parent);
    // exchange sets the flag and returns its old value in one step, so even concurrent callers log
    // the notice once.
    if (!toldMissing.exchange(true)) {
        logger.notice(QStringLiteral("no system tray on this desktop (no StatusNotifierItem watcher with a host, "
                                     "no XEmbed tray; platform %1): the menu-bar item is not shown")
                          .arg(QGuiApplication::platformName()));
    }
    return std::make_unique<DummyStatusItem>(parent);
}

} // namespace zelm::platform
