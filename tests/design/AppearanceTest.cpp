#include "Wait.h"
#include "core/UserDefaults.h"
#include "design/Appearance.h"
#include "design/PortalColorSchemeSource.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace zelm;
using zelm::test::waitUntil;
using Preference = ColorSchemeSource::Preference;

namespace {

// A desktop preference the test sets by hand.
class FakeColorSchemeSource final : public ColorSchemeSource {
public:
    explicit FakeColorSchemeSource(std::optional<Preference> initial) : m_initial(initial) {}
    void start(Callback onReading) override
    {
        m_callback = std::move(onReading);
        m_callback(m_initial);
    }
    void report(std::optional<Preference> preference) { m_callback(preference); }

private:
    std::optional<Preference> m_initial;
    Callback m_callback;
};

struct Fixture {
    QTemporaryDir dir;
    UserDefaults defaults{dir.path() + QStringLiteral("/defaults.json")};
};

TEST(Appearance, StoredThemeOrTheDesktopsPreference)
{
    struct Case {
        std::optional<DefaultsValue> theme; // absent: nothing stored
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
    FakeColorSchemeSource *desktop = source.get();
    Appearance appearance(f.defaults, std::move(source));
    QSignalSpy changed(&appearance, &Appearance::colorSchemeChanged);
    const QString key = QString::fromLatin1(Appearance::themeKey);

    desktop->report(Preference::preferDark); // "system" by default: follows
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.takeFirst().at(0).value<ColorScheme>(), ColorScheme::dark);

    f.defaults.set(key, DefaultsValue("dark")); // same scheme: no signal
    desktop->report(Preference::preferLight);   // forced dark: ignored
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);

    f.defaults.set(key, DefaultsValue("system")); // back to the desktop's light
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::light);

    desktop->report(std::nullopt); // the portal went away: light stays
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(appearance.systemPreference(), std::nullopt);
}

TEST(PortalColorSchemeSource, ReadsThePortalsValue)
{
    struct Case {
        QVariant value;
        std::optional<Preference> expected;
    };
    const auto wrap = [](const QVariant &v) { return QVariant::fromValue(QDBusVariant(v)); };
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

// --- against a fake portal on a private bus -----------------------------------

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");

class FakePortal final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    QVariant value = QVariant(uint(1));
    bool fail = false;
    int reads = 0;

public Q_SLOTS:
    QDBusVariant Read(const QString &nameSpace, const QString &key)
    {
        ++reads;
        if (fail || nameSpace != appearanceNamespace || key != QLatin1String("color-scheme")) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such setting"));
            return {};
        }
        // The real portal answers a variant holding a variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value)));
    }

Q_SIGNALS:
    void SettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);
};

// dbus-daemon with no service directories, and two connections to it: one
// for the code under test, one for the fake.
class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_daemon.setProgram(QStringLiteral(ZELM_DBUS_DAEMON));
        m_daemon.setArguments({QStringLiteral("--config-file=" ZELM_TEST_DATA_DIR "/test-bus.conf"),
                               QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        m_daemon.start();
        ASSERT_TRUE(m_daemon.waitForStarted(10000)) << "dbus-daemon did not start; run scripts/setup";
        ASSERT_TRUE(m_daemon.waitForReadyRead(10000));
        const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("client")));
        fake = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("fake")));
        ASSERT_TRUE(client->isConnected());
        ASSERT_TRUE(fake->isConnected());
    }

    void TearDown() override
    {
        client.reset();
        fake.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake"));
        m_daemon.terminate();
        m_daemon.waitForFinished(10000);
    }

    void publish(FakePortal &portal)
    {
        ASSERT_TRUE(fake->registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(fake->registerService(portalService));
    }

    std::unique_ptr<QDBusConnection> client;
    std::unique_ptr<QDBusConnection> fake;

private:
    QProcess m_daemon;
};

TEST_F(PrivateBus, ReadsThePreferenceAndFollowsItsChanges)
{
    FakePortal portal;
    publish(portal);
    PortalColorSchemeSource source(*client);
    std::vector<std::optional<Preference>> readings;
    source.start([&](std::optional<Preference> p) { readings.push_back(p); });
    ASSERT_TRUE(waitUntil([&] { return readings.size() == 1; }));
    EXPECT_EQ(readings[0], Preference::preferDark);
    EXPECT_EQ(portal.reads, 1);

    // Other settings are not ours. (Run alone, this test is also the one that
    // shows no QDBusVariant metatype is needed for the change to arrive.)
    Q_EMIT portal.SettingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"),
                                 QDBusVariant(uint(1)));
    Q_EMIT portal.SettingChanged(appearanceNamespace, QStringLiteral("color-scheme"), QDBusVariant(uint(2)));
    ASSERT_TRUE(waitUntil([&] { return readings.size() == 2; }));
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
        ASSERT_TRUE(waitUntil([&] { return !readings.empty(); }));
        EXPECT_EQ(readings.size(), 1u);
        EXPECT_EQ(readings[0], std::nullopt);
        if (c.present) {
            fake->unregisterService(portalService);
            fake->unregisterObject(portalPath);
        }
    }
}

TEST_F(PrivateBus, AppearanceOnThePortalTurnsDark)
{
    FakePortal portal;
    publish(portal);
    QTemporaryDir dir;
    UserDefaults defaults(dir.path() + QStringLiteral("/defaults.json"));
    Appearance appearance(defaults, std::make_unique<PortalColorSchemeSource>(*client));
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::light); // until the answer arrives
    QSignalSpy changed(&appearance, &Appearance::colorSchemeChanged);
    ASSERT_TRUE(waitUntil([&] { return !changed.isEmpty(); }));
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);
}

TEST(PortalColorSchemeSourceOffline, NoBusMeansNoPreferenceAtOnce)
{
    PortalColorSchemeSource source(QDBusConnection(QStringLiteral("never-connected")));
    std::vector<std::optional<Preference>> readings;
    source.start([&](std::optional<Preference> p) { readings.push_back(p); });
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0], std::nullopt);
}

} // namespace

#include "AppearanceTest.moc"
