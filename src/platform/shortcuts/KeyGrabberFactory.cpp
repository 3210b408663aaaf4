#include "core/Logger.h"
#include "platform/shortcuts/DummyKeyGrabber.h"
#include "platform/shortcuts/X11KeyGrabber.h"

namespace zelm::platform {

namespace {
const Logger logger("shortcuts");
}

std::unique_ptr<KeyGrabber> makeKeyGrabber(QObject *parent)
{
    auto x11 = std::make_unique<X11KeyGrabber>(QByteArray(), parent);
    if (x11->isAvailable())
        return x11;
    logger.notice(QStringLiteral("No X11 display to grab keys on: global shortcuts work inside Zelm's windows only"));
    return std::make_unique<DummyKeyGrabber>(parent);
}

} // namespace zelm::platform
