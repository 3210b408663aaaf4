/*
 * Carries a request to open settings from code without a window to a listener widget in the main
 * window. The request is a static flag, and the notification is just a nudge to check it. The
 * listener checks on being shown and on each notification, and whichever comes first clears the
 * flag, so one request opens settings once.
 */
#include "desktop/state/DesktopSettingsRequest.h"

#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/Safely.h"

namespace zelm::desktop {

namespace {
const Logger logger("desktop-commands");
}

void DesktopSettingsRequest::open(const std::function<void()> &showMainWindow)
{
    s_pending = true;
    if (showMainWindow)
        showMainWindow();
    // Reaches a listener that was already on screen and so gets no show event. If showing the
    // window has already consumed the request, this finds the flag cleared.
    NotificationCenter::defaultCenter().post(notificationName);
}

bool DesktopSettingsRequest::consume()
{
    if (!s_pending)
        return false;
    s_pending = false;
    return true;
}

DesktopNativeCommandListener::DesktopNativeCommandListener(std::function<void()> openSettings, QWidget *parent)
    : QWidget(parent), m_openSettings(std::move(openSettings))
{
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    NotificationCenter::defaultCenter().addObserver(DesktopSettingsRequest::notificationName, this,
                                                    [this](const Notification &) { consumeSettingsRequest(); });
}

void DesktopNativeCommandListener::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt marks a widget visible before delivering its show event, so the visibility test in this
    // call passes.
    consumeSettingsRequest();
}

void DesktopNativeCommandListener::consumeSettingsRequest()
{
    // Only a listener on screen consumes: a hidden one would swallow the
    // request of a window that is about to appear.
    if (!isVisible())
        return;
    // The flag is cleared before the callback runs, so a notification posted from inside it cannot
    // open settings twice.
    if (DesktopSettingsRequest::consume() && m_openSettings)
        callSafely(logger, "DesktopNativeCommandListener.openSettings", m_openSettings);
}

} // namespace zelm::desktop

#include "moc_DesktopSettingsRequest.cpp"
