// The launcher badge as docks receive it: the LauncherEntry Update signal on
// the session bus, seen by a second connection.
#include "PrivateBus.h"

#include "platform/shell/LauncherBadge.h"

#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

using namespace zelm;
using zelm::test::PrivateBus;
using zelm::test::pumpUntil;

namespace {

// Records the badge updates that reach a second bus connection, so the test sees what a dock would
// see and not what the badge believes it sent. The slot needs the meta-object code, which is why
// the .moc file is included at the end.
class UpdateListener : public QObject {
    Q_OBJECT
public:
    std::vector<std::pair<QString, QVariantMap>> updates;

public Q_SLOTS:
    void update(const QString &appUri, const QVariantMap &properties) { updates.emplace_back(appUri, properties); }
};

TEST(LauncherBadge, CountTravelsAsTheLauncherEntrySignal)
{
    PrivateBus bus;
    QString error;
    ASSERT_TRUE(bus.start(error)) << error.toStdString();
    QDBusConnection dock = bus.connect();
    UpdateListener listener;
    // Empty service and path match any sender. The subscription comes before the first setCount,
    // since D-Bus does not replay signals to late listeners.
    ASSERT_TRUE(dock.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                             QStringLiteral("Update"), &listener, SLOT(update(QString, QVariantMap))));

    auto badge = LauncherBadge::create(bus.connect());
    ASSERT_TRUE(badge->isAvailable());
    badge->setCount(3);
    badge->setCount(std::nullopt);
    // Clearing the count sends an update too, with count-visible false, so two calls make two
    // updates.
    ASSERT_TRUE(pumpUntil([&] { return listener.updates.size() == 2; }));
    EXPECT_EQ(listener.updates[0].first, QStringLiteral("application://zelm-assistant.desktop"));
    EXPECT_EQ(listener.updates[0].second.value(QStringLiteral("count")).toLongLong(), 3);
    EXPECT_TRUE(listener.updates[0].second.value(QStringLiteral("count-visible")).toBool());
    EXPECT_FALSE(listener.updates[1].second.value(QStringLiteral("count-visible")).toBool());
}

TEST(LauncherBadge, StandInWithoutASessionBus)
{
    // The test entry runs with DBUS_SESSION_BUS_ADDRESS=disabled:.
    EXPECT_FALSE(LauncherBadge::create(QDBusConnection::sessionBus())->isAvailable());
    // This connection fails to open, and create still returns a badge object whose calls can be
    // made.
    auto badge = LauncherBadge::create(QDBusConnection::connectToBus(QStringLiteral("disabled:"), QStringLiteral("none")));
    EXPECT_FALSE(badge->isAvailable());
    badge->setCount(1); // harmless
    // Qt keeps a named connection until it is removed by name.
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

} // namespace

#include "LauncherBadgeTest.moc"
