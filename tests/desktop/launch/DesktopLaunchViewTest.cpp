/*
 * Checks the launch screen from its plain functions up to drawn pixels. The greeting is tested as
 * a function of the name and the motion as a function of seconds since the start. The view is then
 * shown on a virtual clock, so a test can stop the entrance at an exact moment, read motion() and
 * measure how much of a screenshot has a given colour. What the view shows comes in as Inputs,
 * loaded from the avatar cache and the user defaults before the view is made, and later changes to
 * the defaults do not reach it.
 */
#include "desktop/launch/DesktopLaunchView.h"

#include "Shots.h"
#include "auth/CachedAuthInfo.h"
#include "core/UserDefaults.h"
#include "VirtualScheduler.h"
#include "design/SemanticColors.h"
#include "desktop/launch/DesktopLaunchAvatar.h"
#include "design/WebAppBackground.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace zelm::desktop {
namespace {

using test::coverage;
using test::saveShot;

// Plus signs and white space, the non-breaking space included, separate words, and leading ones
// are skipped. The first word is then used as it stands, which is why the comma in the Ada, case
// stays. A name without a single word gives the same text as no name.
TEST(DesktopLaunchGreeting, GreetsWithTheFirstWordOrSaysLoading)
{
    const std::vector<std::pair<std::optional<QString>, QString>> cases{
        {QStringLiteral("Ada+Lovelace"), QStringLiteral("Hello, Ada")},
        {QStringLiteral("Ada Lovelace"), QStringLiteral("Hello, Ada")},
        {QStringLiteral("   Grace Hopper"), QStringLiteral("Hello, Grace")},
        {QStringLiteral("\n\tLinus\nTorvalds"), QStringLiteral("Hello, Linus")},
        {QStringLiteral("++ +Zoë"), QStringLiteral("Hello, Zoë")},
        {QStringLiteral("\u00A0Ana"), QStringLiteral("Hello, Ana")},
        {QStringLiteral("Ada,"), QStringLiteral("Hello, Ada,")},
        {QStringLiteral("   "), QStringLiteral("Loading Zelm")},
        {QStringLiteral("+ + +"), QStringLiteral("Loading Zelm")},
        {QString(), QStringLiteral("Loading Zelm")},
        {std::nullopt, QStringLiteral("Loading Zelm")},
    };
    for (const auto &[name, greeting] : cases) {
        SCOPED_TRACE(name.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(desktopLaunchGreeting(name), greeting);
    }
}

TEST(DesktopLaunchMotionTest, KeyframesStartLowAndInvisibleAndSettleAtRest)
{
    EXPECT_EQ(DesktopLaunchMotion::at(0), DesktopLaunchMotion::initial());
    // The surface is opaque after 0.25 s but goes on sliding until 0.5 s, so fade and slide have
    // to be checked apart.
    EXPECT_EQ(DesktopLaunchMotion::at(0.25).surfaceOpacity, 1);
    EXPECT_LT(DesktopLaunchMotion::at(0.2).surfaceOpacity, 1);
    EXPECT_GT(DesktopLaunchMotion::at(0.49).surfaceOffset, 0);
    EXPECT_EQ(DesktopLaunchMotion::at(0.5).surfaceOffset, 0);
    // The portrait holds for 0.12 s, then rises until 0.72 s.
    EXPECT_EQ(DesktopLaunchMotion::at(0.12).portraitOffset, 88);
    EXPECT_LT(DesktopLaunchMotion::at(0.3).portraitOffset, 88);
    EXPECT_GT(DesktopLaunchMotion::at(0.7).portraitOffset, 0);
    EXPECT_EQ(DesktopLaunchMotion::at(0.72), DesktopLaunchMotion::resting());
    EXPECT_EQ(DesktopLaunchMotion::at(5), DesktopLaunchMotion::resting());
    // Starts and ends at rest: tiny moves near both ends.
    EXPECT_NEAR(DesktopLaunchMotion::at(0.005).surfaceOffset, 14, 0.01);
    EXPECT_NEAR(DesktopLaunchMotion::at(0.495).surfaceOffset, 0, 0.01);
    // Samples the portrait every 10 ms up to its rest at 720 ms. An offset may equal the one
    // before, as it does during the hold, but may not exceed it, so a curve that overshoots and
    // comes back would fail.
    double previous = 88;
    for (int ms = 0; ms <= 720; ms += 10) {
        const double now = DesktopLaunchMotion::at(ms / 1000.0).portraitOffset;
        EXPECT_LE(now, previous);
        previous = now;
    }
}

// Large areas of flat colour, so that a test can find the portrait in a screenshot by counting
// pixels of its two colours. The lower ellipse runs past the bottom edge and is cut off there.
QImage portrait()
{
    QImage image(256, 256, QImage::Format_ARGB32);
    image.fill(QColor(70, 110, 200));
    QPainter painter(&image);
    painter.setBrush(QColor(250, 220, 180));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(78, 40, 100, 110));
    painter.drawEllipse(QRectF(38, 160, 180, 160));
    return image;
}

class DesktopLaunchViewTest : public ::testing::Test {
protected:
    // The views are local to the tests and already gone. Moving the clock on runs whatever they
    // left scheduled while the scheduler still exists, so a callback that outlived its view would
    // come up here.
    void TearDown() override
    {
        scheduler.advance(std::chrono::seconds(2));
        QCoreApplication::processEvents();
    }

    // Sets all three inputs, with the name in the plus-joined form that the greeting has to split.
    DesktopLaunchView::Inputs withAvatar() const
    {
        DesktopLaunchView::Inputs inputs;
        inputs.avatar = portrait();
        inputs.accent = QColor(0x33, 0x66, 0x99);
        inputs.userName = QStringLiteral("Ada+Lovelace");
        return inputs;
    }

    VirtualScheduler scheduler;
};

TEST_F(DesktopLaunchViewTest, EntrancePlaysOnceFromTheFirstAppearance)
{
    DesktopLaunchView view(false, {}, withAvatar(), scheduler);
    view.resize(800, 600);
    // The clock starts at the first show and not at construction, so a view that is not yet shown
    // stays at the initial frame.
    EXPECT_EQ(view.motion(), DesktopLaunchMotion::initial());
    view.show();
    ASSERT_TRUE(view.started());
    EXPECT_EQ(view.motion().surfaceOpacity, 0);
    // The first frame shows only the background.
    const QImage first = saveShot(view, QStringLiteral("launch-first-frame-light"));
    EXPECT_GT(coverage(first, first.rect(), WebAppBackground::messaging(ColorScheme::light)), 0.99);

    // The steps add up to 250, 500 and 720 ms: the surface is opaque, then at rest, and last the
    // portrait arrives.
    scheduler.advance(std::chrono::milliseconds(250));
    EXPECT_EQ(view.motion().surfaceOpacity, 1);
    EXPECT_GT(view.motion().surfaceOffset, 0);
    scheduler.advance(std::chrono::milliseconds(250));
    EXPECT_EQ(view.motion().surfaceOffset, 0);
    EXPECT_GT(view.motion().portraitOffset, 0);
    scheduler.advance(std::chrono::milliseconds(220));
    EXPECT_EQ(view.motion(), DesktopLaunchMotion::resting());

    // Hiding and showing again does not replay it.
    view.hide();
    scheduler.advance(std::chrono::seconds(1));
    // Had this show started the entrance again, the motion would read as initial, since the clock
    // has not moved since.
    view.show();
    EXPECT_EQ(view.motion(), DesktopLaunchMotion::resting());
}

TEST_F(DesktopLaunchViewTest, ReducedMotionShowsTheRestingSurfaceAtOnce)
{
    DesktopLaunchView view(false, {}, withAvatar(), scheduler);
    // Comes before show, which would otherwise start the entrance.
    view.setReduceMotion(true);
    view.resize(800, 600);
    view.show();
    EXPECT_FALSE(view.started());
    EXPECT_EQ(view.motion(), DesktopLaunchMotion::resting());
    const QImage shot = saveShot(view, QStringLiteral("launch-reduced-motion-light"));
    // The tile's portrait is drawn in place in the very first frame.
    const QRect tile = view.tileRect().toAlignedRect().adjusted(20, 20, -20, -20);
    // The portrait has two main colours, so their shares are added. The inset of 20 on each side
    // keeps the tile's rim out of the count.
    EXPECT_GT(coverage(shot, tile, QColor(250, 220, 180)) + coverage(shot, tile, QColor(70, 110, 200)), 0.5);
    // The accessible name stays general even with a user name, for which desktopLaunchGreeting
    // would give Hello, Ada.
    EXPECT_EQ(view.tileAccessibility()->accessibleName(), QStringLiteral("Loading Zelm"));
}

TEST_F(DesktopLaunchViewTest, FailureBlockShowsBelowTheCentreWithARetry)
{
    int retries = 0;
    DesktopLaunchView view(true, [&] { ++retries; }, withAvatar(), scheduler);
    view.resize(800, 600);
    view.show();
    // One second is past the 0.72 s of the entrance, so positions are read at rest.
    scheduler.advance(std::chrono::seconds(1));
    ASSERT_TRUE(view.failureBlock()->isVisible());
    EXPECT_EQ(view.failureMessage()->text(), QStringLiteral("Zelm couldn\u2019t finish loading."));
    ASSERT_NE(view.retryButton(), nullptr);
    EXPECT_TRUE(view.retryButton()->isVisible());
    EXPECT_EQ(view.retryButton()->text(), QStringLiteral("Try again"));
    // The view is 600 high, so its middle is at 300 and the block's centre belongs 120 below it,
    // at 420. The tolerance allows for rounding.
    EXPECT_NEAR(view.failureBlock()->geometry().center().y(), 300 + 120, 1.5);
    QTest::mouseClick(view.retryButton(), Qt::LeftButton);
    // The second click must count as well: the button stays usable after a retry, and the view
    // does not leave the failed state by itself.
    QTest::mouseClick(view.retryButton(), Qt::LeftButton);
    EXPECT_EQ(retries, 2);
    saveShot(view, QStringLiteral("launch-failed-light"));
    view.setColorScheme(ColorScheme::dark);
    saveShot(view, QStringLiteral("launch-failed-dark"));

    view.setFailed(false);
    EXPECT_FALSE(view.failureBlock()->isVisible());

    // Without a retry action the message stands alone.
    view.setOnRetry({});
    view.setFailed(true);
    EXPECT_TRUE(view.failureMessage()->isVisible());
    EXPECT_EQ(view.retryButton(), nullptr);
    saveShot(view, QStringLiteral("launch-failed-no-retry-dark"));
}

TEST_F(DesktopLaunchViewTest, LooksInLightAndDark)
{
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QString suffix = scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
        DesktopLaunchView view(false, {}, withAvatar(), scheduler);
        view.setColorScheme(scheme);
        view.resize(900, 640);
        view.show();
        scheduler.advance(std::chrono::seconds(1));
        const QImage shot = saveShot(view, QStringLiteral("launch-avatar-") + suffix);
        // The top 100 rows lie above the tile and the text, so they must show bare background in
        // either scheme.
        EXPECT_GT(coverage(shot, QRect(0, 0, 900, 100), WebAppBackground::messaging(scheme)), 0.99);

        DesktopLaunchView plain(false, {}, DesktopLaunchView::Inputs{}, scheduler);
        plain.setColorScheme(scheme);
        plain.resize(900, 640);
        plain.show();
        scheduler.advance(std::chrono::seconds(1));
        EXPECT_EQ(plain.greeting(), QStringLiteral("Loading Zelm"));
        // With no accent in the inputs, the view takes the secondary foreground colour of its
        // scheme.
        EXPECT_EQ(plain.accentColor(), SemanticColors::secondaryForeground().resolve(scheme));
        saveShot(plain, QStringLiteral("launch-no-user-") + suffix);
    }
}

TEST_F(DesktopLaunchViewTest, ReadsOnlyTheCurrentUsersCacheWhenMade)
{
    UserDefaults defaults(QDir::homePath() + QStringLiteral("/launch-view-defaults.json"));
    DesktopLaunchAvatarCache::Dependencies deps;
    // This cache is only read from, so the defaults and the scheduler are enough; the download,
    // session and taskbar callbacks stay unset.
    deps.defaults = &defaults;
    deps.scheduler = &scheduler;
    DesktopLaunchAvatarCache cache(deps);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    portrait().save(&buffer, "PNG");
    // The entry is written by hand without address or format. Reading it back works all the same,
    // so those two keys matter for reuse and not for display.
    defaults.set("desktopLaunchAvatar.owner", "ada@example.com");
    defaults.set("desktopLaunchAvatar.image", png);
    defaults.set("desktopLaunchAvatar.accent", "#0A0");

    auth::CachedAuthInfo::save(defaults, QStringLiteral("ada@example.com"), QStringLiteral("Ada Lovelace"));
    auto ada = DesktopLaunchView::Inputs::load(cache, defaults);
    EXPECT_TRUE(ada.avatar);
    EXPECT_EQ(ada.accent, QColor(0, 170, 0));
    EXPECT_EQ(ada.userName, QStringLiteral("Ada Lovelace"));

    auth::CachedAuthInfo::save(defaults, QStringLiteral("bob@example.com"), QStringLiteral("Bob"));
    auto bob = DesktopLaunchView::Inputs::load(cache, defaults);
    // Picture and accent are held back because the entry belongs to Ada, while the name comes from
    // the cached user and is therefore Bob's.
    EXPECT_FALSE(bob.avatar);
    EXPECT_FALSE(bob.accent);
    EXPECT_EQ(bob.userName, QStringLiteral("Bob"));

    // A view keeps what it read when it was made.
    DesktopLaunchView view(false, {}, ada, scheduler);
    defaults.remove("desktopLaunchAvatar.image");
    EXPECT_TRUE(view.inputs().avatar);
}

} // namespace
} // namespace zelm::desktop
