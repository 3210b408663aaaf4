// The quit drain and sleep/wake against python-dbusmock's logind on a
// private bus, through the application's logind layer: the drain holds a
// real delay inhibitor, a shutdown in the middle of it ends the app without
// touching the queue, and PrepareForSleep reaches the delegate's probe.

#include "LifecycleTestSupport.h"
#include "PrivateBus.h"

#include "app/lifecycle/AppDelegate.h"
#include "desktop/quit/QuitController.h"
#include "desktop/quit/SystemPowerQuitInhibitor.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "core/NotificationNames.h"
#include "platform/shell/LogindSystemPower.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace zelm::app {
namespace {

using test::PrivateBus;
using test::pumpUntil;
using testing::FakeUploads;
using testing::RecordedAnalytics;

// Each test gets its own bus and mock, and the fixture connects to them twice: once for the test's
// own calls, once for the LogindSystemPower under test. A test asks the mock to emit a signal,
// power turns it into a Qt signal, and the test has connected that to a QuitController or an
// AppDelegate. Bus traffic takes real time and is awaited with pumpUntil, while the timers run on
// the VirtualScheduler and move when a test advances it. So a test waits for a bus event to arrive
// before it moves the virtual clock past it.
struct Inhibitor {
    QString what, who, why, mode;
};

// Answers at once with button 0, which for the uploads question means to wait, so requestQuit goes
// straight into draining.
class AnswerFirst final : public desktop::QuitAlertPresenter {
public:
    int run(const desktop::QuitAlert &) override { return 0; }
    void dismiss() override {}
};

class LogindLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the mock needs the running bus, and the connections need both. A
        // failed ASSERT here makes gtest skip the test body, so the tests may use connection and
        // power without null checks.
        QString error;
        ASSERT_TRUE(bus.start(error)) << error.toStdString();
        ASSERT_TRUE(bus.startMock(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1")))
            << "python3-dbusmock's logind did not come up";
        connection = std::make_unique<QDBusConnection>(bus.connect());
        ASSERT_TRUE(connection->isConnected());
        power = std::make_unique<LogindSystemPower>(bus.connect());
    }
    // This runs even after a SetUp that stopped half way, when connection and power may still be
    // null, so it uses only the scheduler.
    void TearDown() override { scheduler.advance(2s); }

    // EmitSignal takes the interface, the signal name, the D-Bus signature and the arguments as a
    // list of variants; "b" stands for the one boolean. The reply only tells that the mock took
    // the call, and power's slots run from the event loop, so callers pump afterwards. The ASSERT
    // leaves this helper only, not the calling test.
    void emitFromLogind(const QString &signal, bool start)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
        call << QStringLiteral("org.freedesktop.login1.Manager") << signal << QStringLiteral("b")
             << QVariantList{QVariant(start)};
        const QDBusMessage reply = connection->call(call);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    // Asks logind itself which locks are held, rather than the object under test. A failed call
    // gives the same empty list as no lock at all.
    std::vector<Inhibitor> inhibitors()
    {
        const QDBusMessage reply = connection->call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors")));
        std::vector<Inhibitor> found;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return found;
        // An array of structures arrives as a raw QDBusArgument and has to be unpacked by hand.
        // Extraction moves a cursor, so the begin and end calls must pair up around each level.
        const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            Inhibitor i;
            uint uid = 0, pid = 0;
            list.beginStructure();
            // The fields come in wire order, four strings and then two unsigned integers. The last
            // two are read only to get past them.
            list >> i.what >> i.who >> i.why >> i.mode >> uid >> pid;
            list.endStructure();
            found.push_back(i);
        }
        list.endArray();
        return found;
    }

    // Members are destroyed in reverse order, so power and connection go before the bus they talk
    // to.
    PrivateBus bus;
    std::unique_ptr<QDBusConnection> connection;
    std::unique_ptr<LogindSystemPower> power;
    VirtualScheduler scheduler;
};

TEST_F(LogindLifecycleTest, DrainHoldsADelayInhibitorAndShutdownEndsItKeepingTheUploads)
{
    // The controller is given plain pointers to these locals. They are declared before it and so
    // outlive it.
    desktop::SystemPowerQuitInhibitor inhibitor(*power);
    FakeUploads uploads;
    uploads.inFlight = 2;
    AnswerFirst alerts;
    RecordedAnalytics analytics;
    int terminations = 0;
    desktop::QuitController::Dependencies deps;
    deps.scheduler = &scheduler;
    deps.analytics = analytics.sink();
    deps.uploads = &uploads;
    deps.alerts = &alerts;
    deps.inhibitor = &inhibitor;
    deps.terminate = [&] { ++terminations; };
    desktop::QuitController quit(std::move(deps));
    QObject::connect(power.get(), &SystemPower::sessionEnding, &quit, &desktop::QuitController::sessionEnding);

    quit.requestQuit(desktop::QuitController::Source::menu);
    ASSERT_EQ(quit.state(), desktop::QuitController::State::draining);
    // The lock is taken over the bus, so the test polls for it. Exactly one is expected, which
    // makes front() below valid.
    ASSERT_TRUE(pumpUntil([&] { return inhibitors().size() == 1; }));
    const Inhibitor held = inhibitors().front();
    // A delay lock only postpones the shutdown for a limited time; a block lock would refuse it.
    EXPECT_EQ(held.mode, QStringLiteral("delay"));
    EXPECT_TRUE(held.what.contains(QStringLiteral("shutdown")));
    EXPECT_EQ(held.why, QStringLiteral("Finishing recording uploads before quitting"));
    // The uploads stay at 2 for these ten seconds, so the shutdown finds the drain still waiting.
    scheduler.advance(10s);

    emitFromLogind(QStringLiteral("PrepareForShutdown"), true);
    ASSERT_TRUE(pumpUntil([&] { return terminations == 1; }));
    // The terminate callback only counts and the process lives on, so the lock cannot vanish
    // through process exit: it must have been released.
    EXPECT_TRUE(pumpUntil([&] { return inhibitors().empty(); }));
    EXPECT_EQ(uploads.inFlight, 2);
    // A drain timer left running after the shutdown would show here as a second termination.
    scheduler.advance(70s);
    EXPECT_EQ(terminations, 1);
}

TEST_F(LogindLifecycleTest, SleepAndWakeFromLogindScheduleTheHealthProbe)
{
    QTemporaryDir home;
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.json")));
    NotificationCenter center;
    QStringList probes;
    center.addObserver(NotificationName::webViewResumeHealthProbe, nullptr, [&](const Notification &n) {
        probes << n.userInfo.value(NotificationUserInfoKey::resumeProbeReason).toString();
    });
    std::vector<auth::ConnectionInput> handed;
    AppDelegate::Dependencies deps;
    deps.scheduler = &scheduler;
    deps.notifications = &center;
    deps.defaults = &defaults;
    deps.isSynced = [] { return true; };
    deps.isNetworkConnected = [] { return true; };
    deps.handleConnectionInput = [&](const auth::ConnectionInput &input) { handed.push_back(input); };
    AppDelegate delegate(std::move(deps));
    QObject::connect(power.get(), &SystemPower::willSleep, &delegate, &AppDelegate::systemWillSleep);
    QObject::connect(power.get(), &SystemPower::didWake, &delegate, &AppDelegate::systemDidWake);
    delegate.launchFinished();

    // The spy is connected after the delegate, and Qt calls slots in the order of connection, so a
    // count of 1 means systemWillSleep has already run.
    QSignalSpy slept(power.get(), &SystemPower::willSleep);
    emitFromLogind(QStringLiteral("PrepareForSleep"), true);
    ASSERT_TRUE(pumpUntil([&] { return slept.count() == 1; }));
    // Ninety seconds are above the 60 s that ResumeProbeDecider asks of a system wake. With 30 s
    // the decision would be skipTooShort.
    scheduler.advance(90s);
    emitFromLogind(QStringLiteral("PrepareForSleep"), false);
    ASSERT_TRUE(pumpUntil([&] { return !probes.isEmpty(); }));
    EXPECT_EQ(probes, QStringList{QStringLiteral("system_wake")});
    // Exactly one input is expected, so neither the launch nor going to sleep may hand one over.
    EXPECT_EQ(handed, std::vector<auth::ConnectionInput>{auth::ConnectionInput::systemWake()});
}

} // namespace
} // namespace zelm::app
