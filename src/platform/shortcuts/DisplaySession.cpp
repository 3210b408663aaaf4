/*
 * Works out the kind of graphical session from three environment values, kept apart from reading
 * them so the decision depends on its arguments alone.
 */
#include "platform/shortcuts/DisplaySession.h"

#include <QtGlobal>

namespace zelm::platform {

DisplaySession displaySessionOf(const QString &sessionType, const QString &waylandDisplay, const QString &display)
{
    const QString type = sessionType.trimmed().toLower();
    if (type == QLatin1String("wayland"))
        return DisplaySession::wayland;
    if (type == QLatin1String("x11"))
        return DisplaySession::x11;
    // Reached for an empty or other type: "tty" with WAYLAND_DISPLAY set gives wayland, even if
    // DISPLAY is set too.
    if (!waylandDisplay.isEmpty())
        return DisplaySession::wayland;
    if (!display.isEmpty())
        return DisplaySession::x11;
    return DisplaySession::none;
}

DisplaySession currentDisplaySession()
{
    return displaySessionOf(qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariable("WAYLAND_DISPLAY"),
                            qEnvironmentVariable("DISPLAY"));
}

} // namespace zelm::platform
