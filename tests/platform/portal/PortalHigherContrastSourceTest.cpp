// The desktop's higher-contrast preference: the source and the preference
// against a fake portal on a private bus (the portal's switch values are
// read as for reduce motion).
#include "FakePortal.h"
#include "platform/portal/ContrastPreference.h"
#include "platform/portal/PortalHigherContrastSource.h"

#include <QDBusConnection>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <vector>

using namespace zelm;
using namespace zelm::test;

namespace {

// Checks that two settings, GNOME's high-contrast switch and the portal's own contrast number, are
// folded into one boolean, and that only changes of that boolean are reported. Initial values go
// into the fake portal under "namespace/key" before a source starts, because it reads them then;
// later values travel as SettingChanged signals. The last test puts ContrastPreference on top,
// which keeps the current value and emits a Qt signal when it changes.
const QString gnomeA11y = QStringLiteral("org.gnome.desktop.a11y.interface");

TEST_F(PrivateBus, HigherContrastReadsTheDesktopsSettingsAndFollowsTheirChanges)
{
    FakePortal portal;
    // Only this setting is stored. The portal's contrast key stays absent, so the first reading
    // shows that one setting is enough to turn the preference on.
    portal.settings.insert(gnomeA11y + QStringLiteral("/high-contrast"), QVariant(true));
    publish(portal);
    PortalHigherContrastSource source(*client);
    std::vector<bool> readings;
    source.start([&](bool higher) { readings.push_back(higher); });
    ASSERT_TRUE(pumpUntil([&] { return readings.size() == 1; }));
    EXPECT_EQ(readings[0], true);
    // Two reads but one reading: the answers are combined before the callback runs, and the absent
    // setting is asked for as well.
    EXPECT_EQ(portal.reads, 2) << "both settings read once";

    // Other settings are not ours; the desktop's own setting off ends it.
    Q_EMIT portal.SettingChanged(gnomeA11y, QStringLiteral("toolkit-accessibility"), QDBusVariant(true));
    Q_EMIT portal.SettingChanged(appearanceNamespace, QStringLiteral("color-scheme"), QDBusVariant(uint(1)));
    // If the color-scheme value 1 above were mistaken for contrast, the preference would stay on
    // after this switch goes off and the second reading would not arrive.
    Q_EMIT portal.SettingChanged(gnomeA11y, QStringLiteral("high-contrast"), QDBusVariant(false));
    ASSERT_TRUE(pumpUntil([&] { return readings.size() == 2; }));
    EXPECT_EQ(readings[1], false);

    // The portal's own contrast setting asks for it too; a repeat says nothing.
    Q_EMIT portal.SettingChanged(appearanceNamespace, QStringLiteral("contrast"), QDBusVariant(uint(1)));
    Q_EMIT portal.SettingChanged(appearanceNamespace, QStringLiteral("contrast"), QDBusVariant(uint(1)));
    Q_EMIT portal.SettingChanged(appearanceNamespace, QStringLiteral("contrast"), QDBusVariant(uint(0)));
    // The three contrast signals 1, 1, 0 add only true and false to the two earlier readings,
    // making four. A reported repeat would put a second true in the fourth place.
    ASSERT_TRUE(pumpUntil([&] { return readings.size() == 4; }));
    EXPECT_EQ(readings, (std::vector<bool>{true, false, true, false}));
}

TEST_F(PrivateBus, HigherContrastIsOffWhenTheDesktopSaysNothing)
{
    {
        FakePortal portal;
        publish(portal);
        PortalHigherContrastSource source(*client);
        std::vector<bool> readings;
        source.start([&](bool higher) { readings.push_back(higher); });
        ASSERT_TRUE(pumpUntil([&] { return readings.size() == 1; }));
        // Settings that are missing give a definite false, not silence, so the caller still gets
        // its first answer.
        EXPECT_EQ(readings, std::vector<bool>{false});
        fake->unregisterService(portalService);
        fake->unregisterObject(portalPath);
    }
    PortalHigherContrastSource unconnected(QDBusConnection(QStringLiteral("none")));
    std::vector<bool> readings;
    // The callback has to run within start(), as nothing pumps the event loop before the check.
    unconnected.start([&](bool higher) { readings.push_back(higher); });
    EXPECT_EQ(readings, std::vector<bool>{false}) << "without a bus it answers at once";
}

TEST_F(PrivateBus, TheContrastPreferenceAnnouncesEachChange)
{
    FakePortal portal;
    portal.settings.insert(appearanceNamespace + QStringLiteral("/contrast"), QVariant(uint(1)));
    publish(portal);
    // The preference takes ownership of its source through the unique_ptr.
    ContrastPreference preference(std::make_unique<PortalHigherContrastSource>(*client));
    EXPECT_FALSE(preference.higherContrast()) << "off until the desktop answers";
    std::vector<bool> announced;
    // Connecting after construction still catches the first announcement, because the portal's
    // reply is handled only once the event loop runs.
    QObject::connect(&preference, &ContrastPreference::higherContrastChanged,
                     [&announced](bool higher) { announced.push_back(higher); });
    // The stored contrast of 1 differs from the initial off, so the first answer is announced just
    // like a later change.
    ASSERT_TRUE(pumpUntil([&] { return announced.size() == 1; }));
    EXPECT_TRUE(preference.higherContrast());
    Q_EMIT portal.SettingChanged(appearanceNamespace, QStringLiteral("contrast"), QDBusVariant(uint(0)));
    ASSERT_TRUE(pumpUntil([&] { return announced.size() == 2; }));
    EXPECT_FALSE(preference.higherContrast());
}

} // namespace
