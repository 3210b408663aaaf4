// The compact call control the app shows follows the desktop's
// reduce-motion preference, the one the rest of the app reads.
#include "SwitchedReduceMotion.h"

#include "app/voice/VoiceServices.h"

#include "core/ServiceRoot.h"
#include "platform/portal/MotionPreference.h"
#include "voice/DesktopVoiceCompactPanel.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

using namespace zelm;

namespace {

TEST(VoiceCompactMotion, TheAppsCompactControlFollowsTheDesktopsReduceMotion)
{
    ServiceRoot root;
    ReduceMotionSource::Callback tell;
    // Registered before the panel is made, so that the preference it follows is backed by the
    // switched source and not by the desktop running the test.
    ServiceRoot::current().instance<MotionPreference>(
        [&tell] { return std::make_unique<MotionPreference>(std::make_unique<test::SwitchedReduceMotion>(tell)); });

    voice::CompactVoiceSnapshot connecting{QUuid::createUuid(), QStringLiteral("Connecting"), false, false,
                                           false, false, false};
    const auto panel = app::VoiceServices::makeCompactPanel(connecting, [](const QUuid &, voice::CompactVoiceAction) {});
    panel->show(connecting, false);
    QCoreApplication::processEvents();
    // Nothing has been told yet, so the switched source starts with motion reduced. A connecting
    // call would otherwise turn its spinner, as the second half shows.
    EXPECT_TRUE(panel->controls().reduceMotion());
    EXPECT_FALSE(panel->controls().spinnerTurning());
    EXPECT_FALSE(panel->controls().isAnimating());

    // The same panel has to pick up the change while it is showing. No events are processed before
    // the checks, so the callback must reach the controls directly.
    tell(false);
    EXPECT_FALSE(panel->controls().reduceMotion());
    EXPECT_TRUE(panel->controls().spinnerTurning());
    EXPECT_TRUE(panel->controls().isAnimating());
    panel->close();
}

} // namespace
