/*
 * Checks how the stored theme and the desktop's preference combine into one colour scheme, and
 * when a change of either is announced. The first tests feed Appearance from a source that answers
 * at once and can be made to report again; the last uses the real portal source against a fake
 * portal on a private bus, where the answer comes only once events are pumped. A stored "light" or
 * "dark" decides alone, and anything else falls to the desktop, with light when that has no say.
 */
#include "Wait.h"
#include "core/UserDefaults.h"
#include "design/Appearance.h"
#include "FakePortal.h"
#include "platform/portal/PortalColorSchemeSource.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace zelm;
using namespace zelm::test;
using Preference = ColorSchemeSource::Preference;

namespace {

// A desktop preference the test sets by hand.
class FakeColorSchemeSource final : public ColorSchemeSource {
public:
    explicit FakeColorSchemeSource(std::optional<Preference> initial) : m_initial(initial) {}
    void start(Callback onReading) override
    {
        // The first reading arrives inside start(), so a test can check the scheme right after
        // construction without running events.
        m_callback = std::move(onReading);
        m_callback(m_initial);
    }
    // Needs start() to have run, as there is no callback before it.
    void report(std::optional<Preference> preference) { m_callback(preference); }

private:
    std::optional<Preference> m_initial;
    Callback m_callback;
};

// dir comes first so that the folder exists before the store opens its file and is removed only
// after the store is gone.
struct Fixture {
    QTemporaryDir dir;
    UserDefaults defaults{dir.path() + QStringLiteral("/defaults.json")};
};

TEST(Appearance, StoredThemeOrTheDesktopsPreference)
{
    struct Case {
        std::optional<DefaultsValue> theme; // absent: nothing stored
        // nullopt means no reading at all, unlike noPreference, which is an answer; both end in
        // light.
        std::optional<Preference> desktop;
        ColorScheme expected;
    };
    const std::optional<DefaultsValue> none;
    const Case cases[] = {
        {none, std::nullopt, ColorScheme::light}, // first launch, no portal
        {none, Preference::preferDark, ColorScheme::dark},
        {DefaultsValue("system"), Preference::preferDark, ColorScheme::dark},
        {DefaultsValue("system"), Preference::preferLight, ColorScheme::light},
        {DefaultsValue("system"), Preference::noPreference, ColorScheme::light},
        {DefaultsValue("system"), std::nullopt, ColorScheme::light},
        {DefaultsValue("light"), Preference::preferDark, ColorScheme::light},
        {DefaultsValue("dark"), Preference::preferLight, ColorScheme::dark},
        {DefaultsValue("dark"), std::nullopt, ColorScheme::dark},
        {DefaultsValue("Dark"), Preference::preferLight, ColorScheme::light}, // not a raw value: system
        {DefaultsValue("bogus"), Preference::preferDark, ColorScheme::dark},
        {DefaultsValue(2), Preference::preferLight, ColorScheme::light}, // not a string: system
    };
    for (const Case &c : cases) {
        // A fresh store for each row, so a theme stored by one does not reach the next.
        Fixture f;
        if (c.theme) {
            ASSERT_TRUE(f.defaults.set(QString::fromLatin1(Appearance::themeKey), *c.theme));
        }
        Appearance appearance(f.defaults, std::make_unique<FakeColorSchemeSource>(c.desktop));
        EXPECT_EQ(appearance.colorScheme(), c.expected)
            << (c.theme && c.theme->toString() ? c.theme->toString()->toStdString() : std::string("-")) << " / "
            << (c.desktop ? int(*c.desktop) : -1);
    }
}

TEST(Appearance, FollowsThemeAndDesktopChangesOnlyWhenTheyMatter)
{
    Fixture f;
    auto source = std::make_unique<FakeColorSchemeSource>(Preference::preferLight);
    // The appearance owns the source from the move on; this pointer is good for as long as the
    // appearance lives.
    FakeColorSchemeSource *desktop = source.get();
    Appearance appearance(f.defaults, std::move(source));
    QSignalSpy changed(&appearance, &Appearance::colorSchemeChanged);
    const QString key = QString::fromLatin1(Appearance::themeKey);

    desktop->report(Preference::preferDark); // "system" by default: follows
    ASSERT_EQ(changed.size(), 1);
    // Taking the signal out empties the spy, so the counts below start again from zero.
    EXPECT_EQ(changed.takeFirst().at(0).value<ColorScheme>(), ColorScheme::dark);

    f.defaults.set(key, DefaultsValue("dark")); // same scheme: no signal
    desktop->report(Preference::preferLight);   // forced dark: ignored
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);

    // The light preference reported under the forced dark was ignored but not forgotten: it
    // applies now without a new report.
    f.defaults.set(key, DefaultsValue("system")); // back to the desktop's light
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::light);

    desktop->report(std::nullopt); // the portal went away: light stays
    EXPECT_EQ(changed.size(), 1);
    // The reading is dropped even though the scheme stays, because light is also what no reading
    // gives.
    EXPECT_EQ(appearance.systemPreference(), std::nullopt);
}

// --- on a fake portal on a private bus -----------------------------------------

TEST_F(PrivateBus, AppearanceOnThePortalTurnsDark)
{
    FakePortal portal;
    publish(portal);
    QTemporaryDir dir;
    UserDefaults defaults(dir.path() + QStringLiteral("/defaults.json"));
    Appearance appearance(defaults, std::make_unique<PortalColorSchemeSource>(*client));
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::light); // until the answer arrives
    // Attached before any events are pumped, so the portal's answer cannot slip by unseen.
    QSignalSpy changed(&appearance, &Appearance::colorSchemeChanged);
    ASSERT_TRUE(pumpUntil([&] { return !changed.isEmpty(); }));
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);
}

} // namespace
