// What each recovery runs and in what order, with every action a fake (the
// provider, the sign-in operations, the hand-over, the tab host): the
// coordinator's own decisions. The coordinator the app builds, over its own
// actions, is LiveWiring's.
#include "RecoveryTestSupport.h"

#include "auth/ZelmAuthError.h"
#include "auth/recovery/AppConnectionCoordinator.h"
#include "auth/recovery/RecoveryNeighbours.h"
#include "core/NotificationCenter.h"
#include "VirtualScheduler.h"
#include "core/NotificationNames.h"

#include <gtest/gtest.h>

using namespace zelm::auth;
using namespace zelm::auth::testing;
using namespace std::chrono_literals;
using zelm::VirtualScheduler;

namespace {

using O = ReestablishOutcome;

// Runs the app's connection coordinator on a virtual clock with actions that only record their
// calls. Each action, and each observed notification, appends a string to one shared list, so the
// order of a recovery can be compared as a whole. The relogin and hand-over fakes take one virtual
// second and then fail if the test has set an error for them. Tests either run a single recovery
// through perform(), which gives back its outcome, or feed an input to the inner coordinator and
// advance the clock, which also brings in phases and the sign-out request.
class AppCoordinatorOverFakeActionsTest : public ::testing::Test {
protected:
    AppCoordinatorOverFakeActionsTest()
    {
        // Posts go into the same list as the action calls, so the tests can check whether a
        // notification came before or after an action.
        for (const QString &name : {zelm::NotificationName::signOutRequested,
                                    zelm::NotificationName::webViewForegroundResume}) {
            notifications.addObserver(name, nullptr,
                                      [this](const zelm::Notification &n) { events.push_back("post " + n.name); });
        }
    }

    // Called while the app member is being initialised, so it may use only members declared above
    // that one.
    AppConnectionCoordinator::Dependencies dependencies()
    {
        AppConnectionCoordinator::Dependencies deps;
        deps.scheduler = &clock;
        deps.notifications = &notifications;
        deps.analytics = analytics.sink();
        deps.publishPhase = [this](ConnectionPhase phase, const QString &reason) { phases.emplace_back(phase, reason); };
        deps.invalidateCachedToken = [this] { events.push_back(QStringLiteral("invalidate")); };
        deps.loginFromCache = [this] { return loginFromCache(); };
        deps.restartStalledConnection = [this] { events.push_back(QStringLiteral("restart")); };
        deps.establishFreshWebSession = [this](QString route) { return handover(std::move(route)); };
        deps.reloadActiveTab = [this] { events.push_back(QStringLiteral("reload")); };
        deps.reloadStaleTabs = [this](zelm::WallTime now) {
            events.push_back(QStringLiteral("reloadStaleTabs"));
            staleTabsAt = now;
        };
        deps.retryPendingRecordings = [this] { return retryRecordings(); };
        return deps;
    }

    // The event is recorded before the sleep, so a relogin that fails still shows up in the list.
    // The error is read after the sleep, when the attempt ends.
    QCoro::Task<AppConnectionCoordinator::LoginResult> loginFromCache()
    {
        events.push_back(QStringLiteral("relogin"));
        co_await zelm::sleep(clock, 1s);
        // A failed relogin comes back as a result value, whereas the hand-over below throws its
        // error. The coordinator has to cope with both.
        if (reloginError)
            co_return AppConnectionCoordinator::LoginResult::failure(reloginError);
        co_return AppConnectionCoordinator::LoginResult::success(
            ZelmCredentials{QStringLiteral("jwt"), QStringLiteral("a@example.com"), QStringLiteral("A")});
    }

    QCoro::Task<void> handover(QString route)
    {
        events.push_back("handover " + route);
        co_await zelm::sleep(clock, 1s);
        if (handoverError)
            std::rethrow_exception(handoverError);
    }

    QCoro::Task<void> retryRecordings()
    {
        events.push_back(QStringLiteral("retryRecordings"));
        co_return;
    }

    O perform(RecoveryKind kind) { return runVirtual(clock, app.performRecovery(std::move(kind))); }

    VirtualScheduler clock;
    zelm::NotificationCenter notifications;
    RecordedAnalytics analytics;
    PhaseLog phases;
    QStringList events;
    std::exception_ptr reloginError;
    std::exception_ptr handoverError;
    std::optional<zelm::WallTime> staleTabsAt;
    // Keep this last. Its initialiser takes pointers to the clock and the notification centre, and
    // reverse destruction order makes the app go away before the members its callbacks use.
    AppConnectionCoordinator app{dependencies()};
};

TEST_F(AppCoordinatorOverFakeActionsTest, EachKindRenewsWhatItShould)
{
    struct Row {
        RecoveryKind kind;
        std::exception_ptr error;
        O outcome;
        QStringList events;
    };
    // Two kinds of failure: an unusable session must end as Rejected, while a 503 from the token
    // fetch says nothing about the session and ends as TransientFailure.
    const auto refused = std::make_exception_ptr(ZelmAuthError::sessionUnusable());
    const auto network = std::make_exception_ptr(ZelmAuthError::tokenFetchFailed(503, std::nullopt));
    const auto cancelled = std::make_exception_ptr(zelm::Cancelled());
    const QString resume = "post " + zelm::NotificationName::webViewForegroundResume;
    // A foreground recovery posts the resume first and does not invalidate the cached token,
    // unlike the other two kinds. Refused and network failures stop after the relogin. A cancelled
    // relogin during a socket stall is the exception: the connection is still restarted, yet the
    // outcome is TransientFailure.
    const std::vector<Row> rows = {
        {RecoveryKind::credential(), nullptr, O::Recovered, {"invalidate", "relogin"}},
        {RecoveryKind::socketStall(), nullptr, O::Recovered, {"invalidate", "relogin", "restart"}},
        {RecoveryKind::foreground(), nullptr, O::Recovered, {resume, "relogin", "retryRecordings", "reloadStaleTabs"}},
        {RecoveryKind::credential(), refused, O::Rejected, {"invalidate", "relogin"}},
        {RecoveryKind::socketStall(), refused, O::Rejected, {"invalidate", "relogin"}},
        {RecoveryKind::foreground(), refused, O::Rejected, {resume, "relogin"}},
        {RecoveryKind::credential(), network, O::TransientFailure, {"invalidate", "relogin"}},
        {RecoveryKind::foreground(), network, O::TransientFailure, {resume, "relogin"}},
        {RecoveryKind::socketStall(), cancelled, O::TransientFailure, {"invalidate", "relogin", "restart"}},
    };
    for (const Row &row : rows) {
        // One coordinator serves all the rows, so the list is emptied and the error replaced each
        // time; a null error makes the relogin succeed again.
        events.clear();
        reloginError = row.error;
        EXPECT_EQ(perform(row.kind), row.outcome) << events.join(", ").toStdString();
        EXPECT_EQ(events, row.events);
        if (events.contains(QStringLiteral("reloadStaleTabs"))) {
            // No fake sleeps after the tabs are reloaded, so the clock still shows the moment that
            // was passed in.
            EXPECT_EQ(staleTabsAt, clock.wallNow()) << "stale tabs are judged by today's date";
        }
    }
}

TEST_F(AppCoordinatorOverFakeActionsTest, WebSessionRecoveryReloadsTheTabAndNeverRefuses)
{
    // The route carries a query and a fragment on purpose: both must reach the hand-over, but the
    // analytics record may keep only "/chat/9".
    EXPECT_EQ(perform(RecoveryKind::webSession(QStringLiteral("/chat/9?draft=secret#end"))), O::Recovered);
    EXPECT_EQ(events, (QStringList{"handover /chat/9?draft=secret#end", "reload"}))
        << "the hand-over lands on the route as given";
    const auto lost = analytics.named(QStringLiteral("Web session lost — re-establishing"));
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].subsystem, QStringLiteral("webauth"));
    EXPECT_EQ(lost[0].metadata.value(QStringLiteral("route")), QStringLiteral("/chat/9"))
        << "no query or fragment leaves in a record";
    ASSERT_EQ(analytics.named(QStringLiteral("web_session_reestablished")).size(), 1u);
    EXPECT_EQ(analytics.named(QStringLiteral("web_session_reestablished"))[0].kind, AnalyticsRecord::Kind::Track);

    events.clear();
    LogLines log;
    // An unusable session is Rejected when a relogin reports it, but here it is only a
    // TransientFailure, so losing the web session cannot by itself sign the user out.
    for (const auto &error : {std::make_exception_ptr(ZelmAuthError::sessionUnusable()),
                              std::make_exception_ptr(WebSessionHandoverUnavailable())}) {
        handoverError = error;
        EXPECT_EQ(perform(RecoveryKind::webSession(QStringLiteral("/"))), O::TransientFailure);
    }
    // The list was cleared before the loop, so these are the two failed attempts, one per error.
    EXPECT_EQ(events, (QStringList{"handover /", "handover /"})) << "no reload after a failed hand-over";
    const auto failed = analytics.named(QStringLiteral("Web re-establish failed"));
    // One record per failed attempt; index 1 belongs to the second error, whose message is checked
    // in both the record and the log.
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[1].level, AnalyticsSink::Level::Warn);
    EXPECT_EQ(failed[1].metadata.value(QStringLiteral("error")),
              QStringLiteral("The web session hand-over is not available"));
    EXPECT_TRUE(log.contains("webauth: Web re-establish failed (not signing out): The web session hand-over is not "
                             "available"));
}

TEST_F(AppCoordinatorOverFakeActionsTest, ActionsPostTheSignOutRequestAndPublishPhases)
{
    ConnectionCoordinator &coordinator = app.coordinator();
    // Starting publishes the Connected phase, which is why it heads the expected phase list.
    coordinator.start(true);
    reloginError = std::make_exception_ptr(ZelmAuthError::sessionUnusable());
    coordinator.handle(ConnectionInput::credentialRejected());
    // The relogin fake sleeps for one second, so its refusal reaches the coordinator only once the
    // clock has moved that far.
    clock.advance(1s);
    // Going through the coordinator adds the sign-out post after the relogin. The same refusal run
    // through perform() only returns Rejected and posts nothing.
    EXPECT_EQ(events, (QStringList{"invalidate", "relogin", "post " + zelm::NotificationName::signOutRequested}));
    EXPECT_EQ(phases, (PhaseLog{{ConnectionPhase::Connected, "coordinator_start"},
                                {ConnectionPhase::Reestablishing, "credential_rejected"},
                                {ConnectionPhase::Connecting, "revoked"}}));
}

TEST_F(AppCoordinatorOverFakeActionsTest, NeighboursNotInstalledYetFailTheHandoverHonestly)
{
    RecoveryNeighbours neighbours;
    // The hand-over has a result the caller relies on, so it must throw when nobody can do it;
    // finishing quietly would look like a renewed web session.
    EXPECT_THROW(runVirtual(clock, neighbours.webSessionHandover().establishFreshWebSession(QStringLiteral("/"))),
                 WebSessionHandoverUnavailable);
    // These calls have nothing to report back, so without an installed neighbour they simply do
    // nothing, and the recordings task still completes.
    neighbours.tabs().reload();
    neighbours.tabs().reloadStaleTabs(clock.wallNow());
    neighbours.desktopUI().stop();
    runVirtual(clock, neighbours.recordings().retryAllPending());

    struct Tabs final : WebViewTabReloader {
        int reloads = 0;
        void reload() override { ++reloads; }
        void reloadStaleTabs(zelm::WallTime) override {}
    } tabs;
    neighbours.install(tabs);
    // The reloader is asked for again after the install, and this time the call reaches the
    // installed object.
    neighbours.tabs().reload();
    // Exactly one reload: the call made before the install was dropped, not kept and replayed.
    EXPECT_EQ(tabs.reloads, 1);
}

} // namespace
