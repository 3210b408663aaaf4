// Sleep, wake, shutdown and delay locks against python-dbusmock's logind
// template on a private bus.
#include "PrivateBus.h"

#include "core/Logger.h"
#include "platform/shell/SystemPower.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace zelm;
using zelm::test::PrivateBus;
using zelm::test::pumpUntil;

namespace {

// One entry of logind's ListInhibitors answer, without the user and process ids that follow the
// four texts.
struct Inhibitor {
    QString what, who, why, mode;
};

// Starts a bus and a mock logind for each test, so every test begins without inhibitors and the
// machine's real logind is not involved.
class LogindOnPrivateBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(bus.start(error)) << error.toStdString();
        ASSERT_TRUE(bus.startMock(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1")))
            << "python3-dbusmock's logind did not come up";
        // Held by pointer because QDBusConnection has no default constructor and the bus address
        // is not known until the bus runs.
        connection = std::make_unique<QDBusConnection>(bus.connect());
        ASSERT_TRUE(connection->isConnected());
    }

    // Makes the mock send a login1.Manager signal with one boolean: true when the sleep or
    // shutdown is about to begin, false when it is over or cancelled. The ASSERT inside leaves
    // this helper, not the calling test.
    void emitFromLogind(const QString &signal, bool start)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                           QStringLiteral("/org/freedesktop/login1"),
                                                           QStringLiteral("org.freedesktop.DBus.Mock"),
                                                           QStringLiteral("EmitSignal"));
        // The mock wants the signal's interface, name, D-Bus signature and argument list; "b"
        // stands for the single boolean.
        call << QStringLiteral("org.freedesktop.login1.Manager") << signal << QStringLiteral("b")
             << QVariantList{QVariant(start)};
        // The call blocks until the mock has answered, but the signal reaches SystemPower through
        // the event loop, so tests pump after calling this.
        const QDBusMessage reply = connection->call(call);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    // Asks the mock which locks exist right now, independently of what the lock objects claim. An
    // error reply gives an empty list too.
    std::vector<Inhibitor> inhibitors()
    {
        const QDBusMessage reply = connection->call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors")));
        std::vector<Inhibitor> found;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return found;
        // The const matters: on a const QDBusArgument beginStructure() reads, while on a non-const
        // one it starts writing. Reading by hand also spares registering a D-Bus type for
        // Inhibitor.
        const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            Inhibitor i;
            uint uid = 0, pid = 0;
            list.beginStructure();
            // The fields must be taken in the order they were sent. The two ids are read to
            // complete the structure and then dropped.
            list >> i.what >> i.who >> i.why >> i.mode >> uid >> pid;
            list.endStructure();
            found.push_back(i);
        }
        list.endArray();
        return found;
    }

    // Declared before the connection, so the connection handle is destroyed first, while the bus
    // object still exists.
    PrivateBus bus;
    std::unique_ptr<QDBusConnection> connection;
};

TEST_F(LogindOnPrivateBus, SleepWakeAndShutdownBecomeTheApplicationsSignals)
{
    auto power = SystemPower::create(*connection);
    ASSERT_TRUE(power->isAvailable());
    QSignalSpy sleeps(power.get(), &SystemPower::willSleep);
    QSignalSpy wakes(power.get(), &SystemPower::didWake);
    QSignalSpy endings(power.get(), &SystemPower::sessionEnding);

    emitFromLogind(QStringLiteral("PrepareForSleep"), true);
    ASSERT_TRUE(pumpUntil([&] { return sleeps.count() == 1; }));
    // Both events arrive as the same D-Bus signal; the boolean alone decides between willSleep and
    // didWake.
    EXPECT_EQ(wakes.count(), 0);
    emitFromLogind(QStringLiteral("PrepareForSleep"), false);
    ASSERT_TRUE(pumpUntil([&] { return wakes.count() == 1; }));
    EXPECT_EQ(sleeps.count(), 1);

    // A cancelled shutdown announces nothing; a real one ends the session.
    emitFromLogind(QStringLiteral("PrepareForShutdown"), false);
    emitFromLogind(QStringLiteral("PrepareForShutdown"), true);
    // Waits for at least one, not exactly one, so that a wrongly counted cancellation shows in the
    // exact check below instead of as a timeout here.
    ASSERT_TRUE(pumpUntil([&] { return endings.count() >= 1; }));
    // A later sleep marks the point where every earlier signal was handled:
    // only the second shutdown signal counted.
    emitFromLogind(QStringLiteral("PrepareForSleep"), true);
    ASSERT_TRUE(pumpUntil([&] { return sleeps.count() == 2; }));
    EXPECT_EQ(endings.count(), 1);
    EXPECT_EQ(wakes.count(), 1);
}

TEST_F(LogindOnPrivateBus, DelayLockIsHeldUntilReleasedAndCanBeTakenAgain)
{
    auto power = SystemPower::create(*connection);
    auto lock = power->delaySleepAndShutdown(QStringLiteral("Finishing uploads"));
    // The lock object is returned before logind has granted anything; isHeld() turns true once the
    // answer has come in through the event loop.
    ASSERT_TRUE(pumpUntil([&] { return lock->isHeld(); }));
    auto held = inhibitors();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].what, QStringLiteral("sleep:shutdown"));
    EXPECT_EQ(held[0].who, QStringLiteral("Zelm Assistant"));
    EXPECT_EQ(held[0].why, QStringLiteral("Finishing uploads"));
    EXPECT_EQ(held[0].mode, QStringLiteral("delay"));

    lock->release();
    // Locally the release counts at once, without pumping. On logind's side it takes a moment,
    // hence the polling below.
    EXPECT_FALSE(lock->isHeld());
    // logind drops the inhibitor when the last copy of its descriptor closes.
    EXPECT_TRUE(pumpUntil([&] { return inhibitors().empty(); }));

    auto again = power->delaySleepAndShutdown(QStringLiteral("Finishing uploads"));
    ASSERT_TRUE(pumpUntil([&] { return again->isHeld(); }));
    EXPECT_EQ(inhibitors().size(), 1u);
    again.reset(); // destroying releases as well
    EXPECT_TRUE(pumpUntil([&] { return inhibitors().empty(); }));
}

TEST_F(LogindOnPrivateBus, LockReleasedBeforeItWasGrantedStaysReleased)
{
    auto power = SystemPower::create(*connection);
    auto lock = power->delaySleepAndShutdown(QStringLiteral("Finishing uploads"));
    // No event loop has run since the request, so its grant cannot have been handled yet. When it
    // comes, the lock must not turn to held.
    lock->release();
    // A later lock's grant proves the first answer has come and gone.
    auto probe = power->delaySleepAndShutdown(QStringLiteral("probe"));
    ASSERT_TRUE(pumpUntil([&] { return probe->isHeld(); }));
    EXPECT_FALSE(lock->isHeld());
    // Checks logind's side as well: the descriptor that came with the late grant must have been
    // closed, leaving the probe's lock as the single inhibitor.
    EXPECT_TRUE(pumpUntil([&] {
        const auto held = inhibitors();
        return held.size() == 1 && held[0].why == QStringLiteral("probe");
    }));
}

// Without logind, create() still returns an object whose methods can be called, and a delay lock
// from it exists but is never held.
TEST(SystemPowerStandIn, ChosenWhenLogindIsAbsent)
{
    PrivateBus bus;
    QString error;
    ASSERT_TRUE(bus.start(error)) << error.toStdString();

    struct Case {
        const char *name;
        QDBusConnection connection;
    };
    // The test entry sets DBUS_SYSTEM_BUS_ADDRESS=disabled: for the default.
    Case cases[] = {
        {"default system bus disabled", QDBusConnection::systemBus()},
        {"no system bus", QDBusConnection::connectToBus(QStringLiteral("disabled:"), QStringLiteral("no-bus"))},
        {"bus without logind", bus.connect()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QString> lines;
        // Collects what is logged under this category while create() runs; other categories are
        // ignored.
        Logger::setSink([&](Logger::Level, const char *category, const QString &message) {
            if (QLatin1String(category) == QLatin1String("system-power"))
                lines.push_back(message);
        });
        auto power = SystemPower::create(c.connection);
        // The sink refers to the local vector, so it is removed before that goes out of scope.
        // This also limits the count below to messages from create().
        Logger::setSink({});
        EXPECT_FALSE(power->isAvailable());
        auto lock = power->delaySleepAndShutdown(QStringLiteral("Finishing uploads"));
        EXPECT_FALSE(lock->isHeld());
        lock->release();
        // Exactly one message per creation: the missing service is reported, but not repeated for
        // the lock request.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].contains(QLatin1String("logind is not available")));
    }
    // Named connections are registered for the whole process, so the one opened above is removed
    // again.
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

} // namespace
