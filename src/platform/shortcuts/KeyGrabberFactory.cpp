/*
 * Picks the key grabber that suits the current session and logs why when global shortcuts will not
 * work. The session kind chooses one backend to try, and if that backend is not usable, control
 * leaves the switch and ends at the dummy, so the caller gets an object in every case.
 */
#include "core/Logger.h"
#include "platform/shortcuts/DisplaySession.h"
#include "platform/shortcuts/DummyKeyGrabber.h"
#include "platform/shortcuts/PortalKeyGrabber.h"
#include "platform/shortcuts/X11KeyGrabber.h"

namespace zelm::platform {

namespace {
const Logger logger("shortcuts");
}

std::unique_ptr<KeyGrabber> makeKeyGrabber(const QDBusConnection &sessionBus, QObject *parent)
{
    switch (currentDisplaySession()) {
    case DisplaySession::x11: {
        auto x11 = std::make_unique<X11KeyGrabber>(QByteArray(), parent);
        // A grabber that found no display is destroyed on leaving this block, before the dummy is
        // made.
        if (x11->isAvailable())
            return x11;
        logger.notice(QStringLiteral("No X11 display to grab keys on: global shortcuts work inside Zelm's windows only"));
        break;
    }
    case DisplaySession::wayland:
        // Xwayland's grabs would fire only while an X11 window has the focus.
        if (PortalKeyGrabber::isOffered(sessionBus)) {
            logger.info(QStringLiteral("Wayland session: global shortcuts through the desktop portal"));
            return std::make_unique<PortalKeyGrabber>(sessionBus, parent);
        }
        logger.notice(QStringLiteral("Wayland session without the desktop portal's global shortcuts: shortcuts work "
                                     "inside Zelm's windows only"));
        break;
    case DisplaySession::none:
        logger.notice(QStringLiteral("No display: global shortcuts work inside Zelm's windows only"));
        break;
    }
    // X11 is not tried after a failed portal check; both failures end here.
    return std::make_unique<DummyKeyGrabber>(parent);
}

} // namespace zelm::platform
