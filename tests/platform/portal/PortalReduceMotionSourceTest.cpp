// The desktop's reduce-motion preference: the values the portal reports, and
// the source and the preference against a fake portal on a private bus.
#include "FakePortal.h"
#include "platform/portal/MotionPreference.h"
#include "platform/portal/PortalReduceMotionSource.h"

#include <QDBusConnection>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <vector>

using namespace zelm;
using namespace zelm::test;

namespace {

// Checks the two settings behind reduced motion, which have opposite senses: the portal's number
// asks for less motion, while GNOME's boolean says animations are on. First the two static parsers
// are tried on raw values, then a source that folds both settings into one boolean and reports it
// when it changes, and last MotionPreference, which holds the current value and announces it by
// signal. The bus tests store initial settings before the source starts and send later ones as
// SettingChanged.
const QString gnomeInterface = QStringLiteral("org.gnome.desktop.interface");

// Adds a single D-Bus variant layer; the table calls it twice to imitate a doubly wrapped reply.
QVariant wrap(const QVariant &v) { return QVariant::fromValue(QDBusVariant(v)); }

TEST(PortalReduceMotionSource, ReadsThePortalsValues)
{
    // Each row goes through both parsers, so it also shows that a value meant for one setting is
    // not accepted by the other.
    struct Case {
        QVariant value;
        std::optional<bool> reducedMotion;
        std::optional<bool> animationsEnabled;
    };
    // A uint speaks only to the first parser and a bool only to the second. Values that QVariant
    // could convert, such as int 1 or the string "false", are refused by both, so a wrongly typed
    // setting counts as unset.
    const Case cases[] = {
        {QVariant(uint(0)), false, std::nullopt},
        {QVariant(uint(1)), true, std::nullopt},
        {QVariant(uint(5)), false, std::nullopt}, // a later portal's value says nothing
        {wrap(wrap(QVariant(uint(1)))), true, std::nullopt}, // Read's variant in a variant
        {QVariant(false), std::nullopt, false},
        {wrap(QVariant(true)), std::nullopt, true},
        {wrap(wrap(QVariant(false))), std::nullopt, false},
        {QVariant(int(1)), std::nullopt, std::nullopt},
        {QVariant(QStringLiteral("false")), std::nullopt, std::nullopt},
        {QVariant(), std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PortalReduceMotionSource::reducedMotionFromValue(c.value), c.reducedMotion) << c.value.typeName();
        EXPECT_EQ(PortalReduceMotionSource::animationsEnabledFromValue(c.value), c.animationsEnabled)
            << c.value.typeName();
    }
}

TEST_F(PrivateBus, ReduceMotionReadsTheDesktopsSettingsAndFollowsTheirChanges)
{
    FakePortal portal;
    // Stored as false, yet the expected reading is true: this setting is inverted before it is
    // combined with the other one.
    portal.settings.insert(gnomeInterface + QStringLiteral("/enable-animations"), QVariant(false));
    publish(portal);
    PortalReduceMotionSource source(*client);
    std::vector<bool> readings;
    source.start([&](bool reduce) { readings.push_back(reduce); });
    ASSERT_TRUE(pumpUntil([&] { return readings.size() == 1; }));
    EXPECT_EQ(readings[0], true) << "animations off means reduced motion";
    // The reduced-motion key is not stored but is still asked for. One reading after two reads
    // means that the source waits for both answers before it reports.
    EXPECT_EQ(portal.reads, 2) << "both settings read once";

    // Other settings are not ours; animations back on ends the reduction.
    Q_EMIT portal.SettingChanged(gnomeInterface, QStringLiteral("cursor-size"), QDBusVariant(uint(48)));
    Q_EMIT portal.SettingChanged(appearanceNamespace, QStringLiteral("color-scheme"), QDBusVariant(uint(1)));
    // This ends the reduction only if the color-scheme value 1 just above was ignored. Taken for
    // reduced-motion, it would keep the result true and no second reading would come.
    Q_EMIT portal.SettingChanged(gnomeInterface, QStringLiteral("enable-animations"), QDBusVariant(true));
    ASSERT_TRUE(pumpUntil([&] { return readings.size() == 2; }));
    EXPECT_EQ(readings[1], false);

    // The portal's own reduced-motion setting reduces too; a repeat says nothing.
    Q_EMIT portal.SettingChanged(appearanceNamespace, QStringLiteral("reduced-motion"), QDBusVariant(uint(1)));
    Q_EMIT portal.SettingChanged(appearanceNamespace, QStringLiteral("reduced-motion"), QDBusVariant(uint(1)));
    Q_EMIT portal.SettingChanged(appearanceNamespace, QStringLiteral("reduced-motion"), QDBusVariant(uint(0)));
    // Animations are on by now, so the result follows reduced-motion alone: 1 gives true, the
    // repeated 1 gives nothing and 0 gives false, which brings the count from two to four.
    ASSERT_TRUE(pumpUntil([&] { return readings.size() == 4; }));
    EXPECT_EQ(readings, (std::vector<bool>{true, false, true, false}));
}

TEST_F(PrivateBus, ReduceMotionIsOffWhenTheDesktopSaysNothing)
{
    // A portal without either setting.
    {
        FakePortal portal;
        publish(portal);
        PortalReduceMotionSource source(*client);
        std::vector<bool> readings;
        source.start([&](bool reduce) { readings.push_back(reduce); });
        ASSERT_TRUE(pumpUntil([&] { return readings.size() == 1; }));
        EXPECT_EQ(readings, std::vector<bool>{false});
        // The name and path are held by the connection, so they must be given up here for the next
        // source to find a bus without a portal.
        fake->unregisterService(portalService);
        fake->unregisterObject(portalPath);
    }
    // No portal at all on the bus.
    PortalReduceMotionSource source(*client);
    std::vector<bool> readings;
    source.start([&](bool reduce) { readings.push_back(reduce); });
    // The bus itself is connected here, so the failed lookup comes back as a reply and has to be
    // waited for, unlike the unconnected case below.
    ASSERT_TRUE(pumpUntil([&] { return readings.size() == 1; }));
    EXPECT_EQ(readings, std::vector<bool>{false});
    // Without a bus it answers at once.
    PortalReduceMotionSource unconnected(QDBusConnection(QStringLiteral("none")));
    // Appends to the same vector as the source before it, so the second false checked below is
    // this one's answer, given inside start().
    unconnected.start([&](bool reduce) { readings.push_back(reduce); });
    EXPECT_EQ(readings, (std::vector<bool>{false, false}));
}

TEST_F(PrivateBus, TheMotionPreferenceAnnouncesEachChange)
{
    FakePortal portal;
    portal.settings.insert(appearanceNamespace + QStringLiteral("/reduced-motion"), QVariant(uint(1)));
    publish(portal);
    // The preference owns the source from here on.
    MotionPreference preference(std::make_unique<PortalReduceMotionSource>(*client));
    EXPECT_FALSE(preference.reduceMotion()) << "off until the desktop answers";
    std::vector<bool> announced;
    // The reply waits for the event loop, so a slot connected after construction does not miss the
    // first change.
    QObject::connect(&preference, &MotionPreference::reduceMotionChanged,
                     [&announced](bool reduce) { announced.push_back(reduce); });
    // The stored 1 turns the initial false into true, which counts as a change and is announced.
    ASSERT_TRUE(pumpUntil([&] { return announced.size() == 1; }));
    EXPECT_TRUE(preference.reduceMotion());
    Q_EMIT portal.SettingChanged(appearanceNamespace, QStringLiteral("reduced-motion"), QDBusVariant(uint(0)));
    ASSERT_TRUE(pumpUntil([&] { return announced.size() == 2; }));
    EXPECT_FALSE(preference.reduceMotion());
    // Comparing the whole list also catches an extra or repeated announcement, which the two
    // getter checks would miss.
    EXPECT_EQ(announced, (std::vector<bool>{true, false}));
}

} // namespace
