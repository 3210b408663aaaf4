// The network monitor over a path the test drives, and the system source
// over QNetworkInformation as far as this machine offers one.
#include "FakeNetworkPath.h"
#include "RecoveryTestSupport.h"

#include "auth/recovery/NetworkMonitor.h"
#include "auth/recovery/SystemNetworkPathSource.h"
#include "core/NotificationCenter.h"
#include "platform/SystemNetworkReachability.h"
#include "TestNetworkReachability.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace zelm::auth;
using namespace zelm::auth::testing;

namespace {

using S = NetworkPathSource::Status;

// Checks how path statuses become a connected flag, a signal, a log line, an analytics record and
// a notification, and how system reachability becomes those statuses. The fixture feeds a
// NetworkMonitor from a fake source: a status is queued, the event loop turns, and the monitor
// reacts only if the flag flips. The monitor begins as connected, which is why a first satisfied
// status is silent. The later tests use SystemNetworkPathSource, first over a scripted
// reachability and then over whatever the machine has.
class NetworkMonitorTest : public ::testing::Test {
protected:
    NetworkMonitorTest()
    {
        // Registered before the monitor exists, so a notification posted during its construction
        // would be counted too.
        notifications.addObserver(NetworkMonitor::networkBecameReachable, nullptr,
                                  [this](const zelm::Notification &) { ++reachable; });
        auto owned = std::make_unique<zelm::test::FakeNetworkPath>();
        // The monitor takes ownership of the source; this raw pointer stays for driving it and is
        // valid only while the monitor lives.
        source = owned.get();
        source->onCancel = [this] { cancelled = true; };
        monitor = std::make_unique<NetworkMonitor>(std::move(owned), notifications, analytics.sink());
    }

    // Statuses reach the monitor on a later main-thread turn.
    void deliver(S status)
    {
        source->deliver(status);
        // The status is only queued until this turn; without it the monitor would still show its
        // old state.
        QCoreApplication::processEvents();
    }

    // Keeps only the status-change lines, in order, so other log output cannot upset an exact
    // comparison.
    std::vector<std::string> statusLines() const
    {
        std::vector<std::string> out;
        for (const auto &line : log.lines) {
            if (line.rfind("network: Network status changed", 0) == 0)
                out.push_back(line);
        }
        return out;
    }

    LogLines log;
    zelm::NotificationCenter notifications;
    RecordedAnalytics analytics;
    int reachable = 0;
    bool cancelled = false;
    zelm::test::FakeNetworkPath *source = nullptr;
    // Declared last so that it is destroyed first: its source's cancel hook writes to cancelled,
    // and the monitor reports into the notifications and analytics above.
    std::unique_ptr<NetworkMonitor> monitor;
};

TEST_F(NetworkMonitorTest, OnlyTransitionsChangeLogAndNotify)
{
    EXPECT_EQ(source->starts(), 1);
    std::vector<bool> observed;
    QObject::connect(monitor.get(), &NetworkMonitor::isConnectedChanged, [&](bool c) { observed.push_back(c); });

    deliver(S::Satisfied); // the first status after start changes nothing
    EXPECT_TRUE(monitor->isConnected());
    EXPECT_TRUE(analytics.records.empty());

    // From a start of true the flag goes false, false, true, false. That is three flips, as the
    // second unsatisfied repeats the first; RequiresConnection counts as not connected.
    deliver(S::Unsatisfied);
    deliver(S::Unsatisfied);
    deliver(S::Satisfied);
    deliver(S::RequiresConnection);
    EXPECT_EQ(observed, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(statusLines(), (std::vector<std::string>{"network: Network status changed: disconnected",
                                                       "network: Network status changed: connected",
                                                       "network: Network status changed: disconnected"}));
    EXPECT_EQ(reachable, 1) << "posted only when the network came back";
    ASSERT_EQ(analytics.records.size(), 3u);
    // Index 1 is the middle flip, when the network came back.
    EXPECT_EQ(analytics.records[1].name, QStringLiteral("Network status changed"));
    EXPECT_EQ(analytics.records[1].subsystem, QStringLiteral("network"));
    EXPECT_EQ(analytics.records[1].metadata, (AnalyticsSink::Metadata{{"connected", "true"}}));
}

TEST_F(NetworkMonitorTest, StatusesFromAnotherThreadLandOnTheMainThread)
{
    QThread *seenOn = nullptr;
    QObject::connect(monitor.get(), &NetworkMonitor::isConnectedChanged, [&] { seenOn = QThread::currentThread(); });
    std::thread reporter([this] { source->deliver(S::Unsatisfied); });
    // Joined before the check, so the status has certainly been reported and is only waiting for
    // the main thread.
    reporter.join();
    EXPECT_TRUE(monitor->isConnected()) << "not before the main thread's turn";
    QCoreApplication::processEvents();
    EXPECT_FALSE(monitor->isConnected());
    EXPECT_EQ(seenOn, QCoreApplication::instance()->thread());
}

TEST_F(NetworkMonitorTest, AStatusQueuedBeforeTheMonitorWentIsDropped)
{
    // No event turn follows here, so the status is still pending when the monitor goes.
    source->deliver(S::Unsatisfied);
    monitor.reset();
    EXPECT_TRUE(cancelled);
    QCoreApplication::processEvents();
    // The turn above would have run the queued call, and an unsatisfied status reaching the
    // monitor would have left a record.
    EXPECT_TRUE(analytics.records.empty());
}

TEST(SystemNetworkPathSource, MapsReachabilityToPathStatus)
{
    using R = zelm::platform::Reachability;
    EXPECT_EQ(SystemNetworkPathSource::statusFor(R::online), S::Satisfied);
    EXPECT_EQ(SystemNetworkPathSource::statusFor(R::site), S::Satisfied);
    // Unknown counts as satisfied, so a system that cannot tell does not read as offline; a merely
    // local network does.
    EXPECT_EQ(SystemNetworkPathSource::statusFor(R::unknown), S::Satisfied);
    EXPECT_EQ(SystemNetworkPathSource::statusFor(R::local), S::Unsatisfied);
    EXPECT_EQ(SystemNetworkPathSource::statusFor(R::disconnected), S::Unsatisfied);
}

TEST(SystemNetworkPathSource, DeliversThePresentStatusThenChangesUntilCancelled)
{
    using R = zelm::platform::Reachability;
    zelm::test::TestNetworkReachability reachability;
    reachability.set(R::online);
    std::vector<S> statuses;
    SystemNetworkPathSource source(reachability);
    source.start([&](S status) { statuses.push_back(status); });
    reachability.set(R::local);
    reachability.set(R::site);
    source.cancel();
    // Comes after cancel and adds nothing: online, local and site give the three entries below.
    reachability.set(R::disconnected);
    EXPECT_EQ(statuses, (std::vector<S>{S::Satisfied, S::Unsatisfied, S::Satisfied}));

    // A system that cannot tell delivers nothing, and says so once.
    LogLines log;
    zelm::test::TestNetworkReachability unknown(false);
    SystemNetworkPathSource blind(unknown);
    blind.start([&](S status) { statuses.push_back(status); });
    blind.start([&](S status) { statuses.push_back(status); });
    // Still the three from the first half, since the vector is shared and neither start delivered
    // anything.
    EXPECT_EQ(statuses.size(), 3u);
    EXPECT_EQ(log.count("No network information backend"), 1);
}

TEST(SystemNetworkPathSource, WithOrWithoutABackendTheMonitorStarts)
{
    // Either the backend's present status arrives, or (no backend) nothing
    // does and the network counts as reachable.
    LogLines log;
    zelm::NotificationCenter notifications;
    std::vector<S> statuses;
    {
        SystemNetworkPathSource source;
        source.start([&](S status) { statuses.push_back(status); });
        // Cancelled before the event loop turns, so the status counted below is the present one
        // and not a later change.
        source.cancel();
        QCoreApplication::processEvents();
    }
    if (!QNetworkInformation::instance() ||
        !QNetworkInformation::instance()->supports(QNetworkInformation::Feature::Reachability)) {
        EXPECT_TRUE(statuses.empty());
        EXPECT_TRUE(log.contains("network: No network information backend; treating the network as reachable"));
    } else {
        EXPECT_EQ(statuses.size(), 1u);
    }
    NetworkMonitor monitor(std::make_unique<SystemNetworkPathSource>(), notifications, {});
    QCoreApplication::processEvents();
    const auto reachability = zelm::platform::NetworkReachability::shared().reachability();
    // The expected value is worked out from the machine's own reachability, so the test holds both
    // online and offline.
    EXPECT_EQ(monitor.isConnected(), SystemNetworkPathSource::statusFor(reachability) == S::Satisfied);
}

} // namespace
