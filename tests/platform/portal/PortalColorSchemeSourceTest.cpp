// The desktop portal's colour-scheme setting: the values it reports, and the
// source against a fake portal on a private bus.
#include "FakePortal.h"
#include "platform/portal/PortalColorSchemeSource.h"

#include <QDBusConnection>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <vector>

using namespace zelm;
using namespace zelm::test;
using Preference = ColorSchemeSource::Preference;

namespace {

// Checks the value parser alone, then a running source against a fake portal, then a source
// without a bus. Each source reports through a callback that appends to a local vector, so the
// length of the vector shows how many readings came and its entries show what they were. Over the
// bus, replies and signals arrive later, so the tests pump until the expected count is reached. An
// empty optional means no usable answer, which is distinct from the portal answering noPreference.
TEST(PortalColorSchemeSource, ReadsThePortalsValue)
{
    struct Case {
        QVariant value;
        std::optional<Preference> expected;
    };
    // Adds one D-Bus variant layer; nesting two calls builds the double wrapping that the parser
    // has to peel off.
    const auto wrap = [](const QVariant &v) { return QVariant::fromValue(QDBusVariant(v)); };
    // The type is judged before the number: uint 1 is preferDark, but int 1 gives no value at all.
    // An unknown uint such as 7 still counts as an answer and becomes noPreference.
    const Case cases[] = {
        {QVariant(uint(0)), Preference::noPreference},
        {QVariant(uint(1)), Preference::preferDark},
        {QVariant(uint(2)), Preference::preferLight},
        {QVariant(uint(7)), Preference::noPreference}, // a later portal's value
        {wrap(QVariant(uint(1))), Preference::preferDark},
        {wrap(wrap(QVariant(uint(1)))), Preference::preferDark}, // Read's variant in a variant
        {QVariant(int(1)), std::nullopt},
        {QVariant(QStringLiteral("dark")), std::nullopt},
        {QVariant(), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PortalColorSchemeSource::preferenceFromValue(c.value), c.expected) << c.value.typeName();
}

TEST_F(PrivateBus, ReadsThePreferenceAndFollowsItsChanges)
{
    FakePortal portal;
    publish(portal);
    PortalColorSchemeSource source(*client);
    std::vector<std::optional<Preference>> readings;
    source.start([&](std::optional<Preference> p) { readings.push_back(p); });
    // The assertion ends the test on a timeout, since indexing readings[0] in an empty vector
    // would be undefined.
    ASSERT_TRUE(pumpUntil([&] { return readings.size() == 1; }));
    EXPECT_EQ(readings[0], Preference::preferDark);
    EXPECT_EQ(portal.reads, 1);

    // Other settings are not ours. (Run alone, this test is also the one that
    // shows no QDBusVariant metatype is needed for the change to arrive.)
    Q_EMIT portal.SettingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"),
                                 QDBusVariant(uint(1)));
    // Sent after the foreign change, which carries 1. If the source ignored the namespace,
    // readings[1] would be preferDark from that signal instead of preferLight from this 2.
    Q_EMIT portal.SettingChanged(appearanceNamespace, QStringLiteral("color-scheme"), QDBusVariant(uint(2)));
    ASSERT_TRUE(pumpUntil([&] { return readings.size() == 2; }));
    EXPECT_EQ(readings[1], Preference::preferLight);
}

TEST_F(PrivateBus, UnreadablePortalReportsNoPreference)
{
    struct Case {
        const char *name;
        bool present;
        bool fail;
        QVariant value;
    };
    // The first two rows hold a valid value, uint 1, so the empty reading can only come from the
    // absent service or the error, not from parsing.
    const Case cases[] = {
        {"no portal on the bus", false, false, QVariant(uint(1))},
        {"portal error", true, true, QVariant(uint(1))},
        {"value of another type", true, false, QVariant(QStringLiteral("prefer-dark"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakePortal portal;
        portal.fail = c.fail;
        portal.value = c.value;
        if (c.present)
            publish(portal);
        PortalColorSchemeSource source(*client);
        std::vector<std::optional<Preference>> readings;
        source.start([&](std::optional<Preference> p) { readings.push_back(p); });
        ASSERT_TRUE(pumpUntil([&] { return !readings.empty(); }));
        // A failure is reported once, as a reading; a caller waiting for its first callback is not
        // left without one.
        EXPECT_EQ(readings.size(), 1u);
        EXPECT_EQ(readings[0], std::nullopt);
        // The bus name belongs to the connection and outlives this iteration's portal object, so
        // it is released before the next case publishes again.
        if (c.present) {
            fake->unregisterService(portalService);
            fake->unregisterObject(portalPath);
        }
    }
}

TEST(PortalColorSchemeSourceOffline, NoBusMeansNoPreferenceAtOnce)
{
    // No connection was opened under this name, so the object is a disconnected QDBusConnection.
    PortalColorSchemeSource source(QDBusConnection(QStringLiteral("never-connected")));
    std::vector<std::optional<Preference>> readings;
    source.start([&](std::optional<Preference> p) { readings.push_back(p); });
    // There is no pumping here: the callback must have run inside start().
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0], std::nullopt);
}

} // namespace
