// The web-app load handshake: attempts, time-outs and waits in virtual time,
// its outcomes on the view state, the telemetry record, and the first tab.
#include "ContentTestSupport.h"

#include "LogAudit.h"
#include "core/HttpTransportError.h"
#include "tabhost/handshake/LoadTimeout.h"

#include <functional>

using namespace zelm;
using namespace zelm::tabhost;
using namespace zelm::tabhost::testing;
using auth::WebBootstrapTelemetry;

namespace {

using Screen = TabbedContentState::Screen;

// The wording for the 15 second limit, expected alike in the view state, the app log and the crash
// report.
const QString timeoutText =
    QStringLiteral("Loading timed out after 15 seconds. Please check your network connection and try again.");

// A failure that counts as "network" and not as a time-out, so it ends an attempt at once instead
// of after 15 seconds.
HttpTransportError connectionFailure()
{
    return HttpTransportError::fromNetworkError(1);
}

class LoadHandshake : public ContentFixture {};

TEST_F(LoadHandshake, AServiceThatNeverAnswersFailsEachAttemptAfter15SecondsAnd105SecondsInAll)
{
    // No steps are scripted, so each of the five requests hangs until its time-out.
    make();
    auto done = run();

    advance(104s);
    EXPECT_TRUE(state->isLoading());
    EXPECT_FALSE(done->done);
    // Each start is the previous one plus 15 seconds of time-out plus a wait that doubles from 2
    // seconds: 0+15+2 = 17, 17+15+4 = 36, 36+15+8 = 59, 59+15+16 = 90. The fifth attempt then ends
    // at 90+15 = 105, one second after this check.
    EXPECT_EQ(requestTimes, (std::vector<double>{0, 17, 36, 59, 90}));
    EXPECT_EQ(requestPaths, std::vector<QString>(5, QStringLiteral("/")));
    EXPECT_FALSE(everShowedError) << "retries keep the loading screen";

    advance(1s);
    ASSERT_TRUE(done->done);
    EXPECT_FALSE(state->isLoading());
    EXPECT_FALSE(state->isOffline());
    EXPECT_EQ(state->screen(), Screen::Error);
    EXPECT_EQ(state->errorDescription(), timeoutText);
    EXPECT_FALSE(state->baseURL());

    EXPECT_EQ(outcomes(), (QStringList{"started", "attempt_failed", "attempt_failed", "attempt_failed",
                                       "attempt_failed", "attempt_failed", "failed"}));
    // The first record is "started" and has no failure to classify; the five attempts and the
    // closing "failed" make up the six.
    EXPECT_EQ(errorKinds().mid(1), QStringList(6, QStringLiteral("timeout")));
    EXPECT_EQ(telemetry.back().value("attempt_count"), "5");
    EXPECT_EQ(telemetry.back().value("timeout_count"), "5");

    const auto failed = appLogsNamed("loadBaseURL attempt failed");
    ASSERT_EQ(failed.size(), 5u);
    // Index 4 is the fifth failure, as the attempt numbers in the metadata start at 1.
    EXPECT_EQ(failed[4].metadata, (Metadata{{"attempt", "5"}, {"error", timeoutText}, {"is_timeout", "true"}}));
    EXPECT_EQ(failed[4].level, auth::AnalyticsSink::Level::Error);
    ASSERT_EQ(appLogsNamed("loadBaseURL exhausted retries").size(), 1u);
    EXPECT_EQ(appLogsNamed("loadBaseURL exhausted retries")[0].metadata, (Metadata{{"attempts", "5"}}));
    EXPECT_EQ(appLogsNamed("loadBaseURL starting").size(), 1u);

    const auto captured = crashes.errors();
    // One report for the whole handshake, not one per attempt.
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].text, timeoutText);
    EXPECT_EQ(captured[0].tags, (telemetry::CrashReporter::Tags{{"subsystem", "webview"}}));
    EXPECT_EQ(captured[0].extras.value("phase").toString(), "session_handoff");
    EXPECT_EQ(captured[0].extras.value("attempts").toString(), "5");

    const QStringList errors = logMessages(Logger::Level::Error);
    EXPECT_TRUE(errors.contains(QStringLiteral("loadBaseURL attempt 1 failed (timeout: true): ") + timeoutText));
    EXPECT_TRUE(errors.contains(QStringLiteral("loadBaseURL exhausted all 5 retries")));
    const QStringList infos = logMessages(Logger::Level::Info);
    EXPECT_TRUE(infos.contains(QStringLiteral("loadBaseURL starting (max retries: 5, timeout: 15.0s)")));
    // The longest wait, the one before attempt five. No wait follows the last attempt, which is
    // why the load ends at 105 seconds.
    EXPECT_TRUE(infos.contains(QStringLiteral("loadBaseURL retrying in 16.000000s")));
    // A failed handshake must not open a tab.
    EXPECT_TRUE(host.activations.empty());
}

TEST_F(LoadHandshake, AFailedFirstAttemptThenSuccessShowsNoErrorAndHandsTheRecordToTheNewTab)
{
    // The hand-over address carries a token: the log shows origin and path only.
    test::watchSecret(QStringLiteral("hx-93ab71"));
    steps = {Step::fail(connectionFailure()), Step::succeed(QUrl("https://app.example/home?handoff=hx-93ab71"), 1s)};
    make();
    auto done = run();
    // The first attempt fails at 0, the second starts after the 2 second wait and answers at 3. At
    // 2.5 it is still under way; the next step takes the clock to 3.5, past the answer.
    advance(2500ms);
    EXPECT_TRUE(state->isLoading());
    advance(1s);
    ASSERT_TRUE(done->done);

    EXPECT_EQ(requestTimes, (std::vector<double>{0, 2}));
    EXPECT_FALSE(everShowedError);
    EXPECT_FALSE(state->isLoading());
    EXPECT_EQ(state->screen(), Screen::WebContent);
    // The address is kept whole, with its query, because the tab needs the token to sign in; only
    // the log line checked below is shortened.
    EXPECT_EQ(state->baseURL(), QUrl("https://app.example/home?handoff=hx-93ab71"));
    EXPECT_EQ(host.recordedGenerations, std::vector<unsigned long long>{1});

    const auto succeeded = appLogsNamed("loadBaseURL succeeded");
    ASSERT_EQ(succeeded.size(), 1u);
    EXPECT_EQ(succeeded[0].metadata, (Metadata{{"attempt", "2"}}));
    EXPECT_EQ(appLogsNamed("loadBaseURL attempt failed")[0].metadata.value("is_timeout"), "false");
    EXPECT_TRUE(logMessages(Logger::Level::Info)
                    .contains(QStringLiteral("loadBaseURL succeeded — baseURL: https://app.example/home")));

    // The failed attempt leaves its mark in the telemetry although the user saw nothing of it.
    // There is no "ready" yet, as the new tab has not finished loading.
    EXPECT_EQ(outcomes(), (QStringList{"started", "attempt_failed", "authenticated"}));
    EXPECT_EQ(errorKinds()[1], "network");
    ASSERT_EQ(host.activations.size(), 1u);
    // The tab gets path and query without the origin. Its id is "home" even though the path is not
    // the root.
    EXPECT_EQ(host.activations[0], std::make_pair(QStringLiteral("home"), QStringLiteral("/home?handoff=hx-93ab71")));
    ASSERT_TRUE(host.active());
    ASSERT_TRUE(host.active()->bootstrapTelemetry);
    EXPECT_FALSE(host.active()->bootstrapTelemetry->isFinished()) << "the tab finishes it when its load ends";
    EXPECT_EQ(host.active()->bootstrapTelemetry->phase(), "navigation");

    // A load that recovers leaves only a breadcrumb; the failed first attempt is not reported as
    // an error.
    const auto crumbs = crashes.breadcrumbs();
    ASSERT_EQ(crumbs.size(), 1u);
    EXPECT_EQ(crumbs[0].category, "webview");
    EXPECT_EQ(crumbs[0].message, "Authenticated URL loaded");
    EXPECT_TRUE(crashes.errors().empty());
}

TEST_F(LoadHandshake, ATabThatAlreadyFinishedLoadingFinishesTheRecordAsReady)
{
    // The host's reusable flag stays false, so the loaded tab does not spare the request. The
    // handshake runs, activates this same tab and finds its completedLoad already set.
    host.addTab("home", "/").completedLoad = true;
    // Activation of an existing tab keeps it; the handshake finds it loaded.
    host.activeTabId.clear();
    steps = {Step::succeed(QUrl("https://app.example/"))};
    make();
    auto done = run();
    // The answer has no delay, so running what is due at the current time is enough.
    advance(0s);
    ASSERT_TRUE(done->done);
    // No later page load would finish the record for this tab, so "ready" has to follow
    // "authenticated" within the handshake.
    EXPECT_EQ(outcomes(), (QStringList{"started", "authenticated", "ready"}));
}

TEST_F(LoadHandshake, EveryAttemptFailingWhileOfflineShowsTheOfflineScreenWithoutAnError)
{
    connected = false;
    // These failures come at once, so only the waits take time: 2+4+8+16 = 30 seconds, against 105
    // when each attempt times out.
    steps = std::deque<Step>(5, Step::fail(HttpTransportError::fromNetworkError(99)));
    make();
    auto done = run();
    advance(29s);
    EXPECT_FALSE(done->done);
    advance(1s);
    ASSERT_TRUE(done->done);
    EXPECT_EQ(requestTimes, (std::vector<double>{0, 2, 6, 14, 30}));
    // Offline and error exclude each other here: the same exhausted retries end on the offline
    // screen because isConnected() says no.
    EXPECT_TRUE(state->isOffline());
    EXPECT_FALSE(state->error());
    EXPECT_EQ(state->screen(), Screen::Offline);
    EXPECT_EQ(appLogsNamed("loadBaseURL failed (offline)").size(), 1u);
    EXPECT_EQ(outcomes().back(), "failed");
    EXPECT_EQ(errorKinds().back(), "network");
    // Being offline changes the screen, not the reporting: the exhausted handshake is still
    // captured once.
    EXPECT_EQ(crashes.errors().size(), 1u);
}

// Each way a handshake is abandoned ends it silently as "cancelled", without
// an error or offline state and without further requests.
TEST_F(LoadHandshake, AbandonedHandshakesEndCancelledWithoutAnErrorScreen)
{
    // The steps script the service, disturb runs at disturbAt, and requests is the number of calls
    // expected by the end.
    struct Case {
        const char *name;
        std::deque<Step> steps;
        Duration disturbAt;
        std::function<void(ContentFixture &)> disturb;
        std::size_t requests;
    };
    // In the back-off rows the attempt fails at 0 and the disturbance comes at 1 second, inside
    // the 2 second wait, so the request due at 2 must not go out. In the last row the address does
    // arrive, at 3 seconds, but for a generation that ended at 1, and must be dropped. The
    // transport row needs no disturbance: the failure itself ends the handshake instead of
    // counting as an attempt to retry.
    const std::vector<Case> cases = {
        {"signed out during the back-off", {Step::fail(connectionFailure())}, 1s,
         [](ContentFixture &f) { f.host.signedIn = false; }, 1},
        {"new web-session generation during the back-off", {Step::fail(connectionFailure())}, 1s,
         [](ContentFixture &f) { f.host.currentGeneration = 2; }, 1},
        {"view gone during an attempt", {Step::hang()}, 5s, [](ContentFixture &f) { f.state->disappear(); }, 1},
        {"request cancelled by the transport", {Step::fail(HttpTransportError::fromNetworkError(5), 3s)}, 1s,
         [](ContentFixture &) {}, 1},
        {"handoff returns after the generation moved",
         {Step::succeed(QUrl("https://app.example/"), 3s)}, 1s,
         [](ContentFixture &f) { f.host.currentGeneration = 2; }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ContentFixture &f = *this;
        // Resets the host and the records this loop reads, so one row cannot satisfy the checks of
        // the next. The state keeps a pointer to host, which stays valid because the object is
        // assigned in place.
        f.host = FakeTabHost();
        f.steps = c.steps;
        f.telemetry.clear();
        f.requestTimes.clear();
        f.everShowedError = false;
        f.make();
        // Starts the load through the view's own entry point, the counterpart of the disappear()
        // that one row uses.
        f.state->appear();
        f.advance(c.disturbAt);
        c.disturb(f);
        // Longer than the 105 seconds a full run of time-outs takes, so a retry that should not
        // happen would show in requestTimes.
        f.advance(200s);
        EXPECT_EQ(f.requestTimes.size(), c.requests);
        EXPECT_EQ(f.outcomes().back(), "cancelled");
        // Exactly one closing record, even where the disturbance and the late answer could both
        // end the handshake.
        EXPECT_EQ(f.outcomes().count("cancelled"), 1);
        EXPECT_FALSE(f.everShowedError);
        EXPECT_TRUE(f.state->isLoading()) << "the loading screen stays until a new handshake";
        EXPECT_FALSE(f.state->baseURL());
        EXPECT_TRUE(f.host.activations.empty());
        EXPECT_TRUE(f.crashes.errors().empty());
        f.crashes.clear();
    }
}

TEST_F(LoadHandshake, AlreadyLoadedOrWarmTabsNeedNoRequestAndNoRecord)
{
    // Set before make(), so the state counts as loaded from the start, before any load has run.
    host.reusable = true;
    host.addTab("home", "/");
    host.activeTabId = "home";
    make();
    // Without a hand-over there is no signed-in address, so the plain web app origin serves as the
    // base.
    EXPECT_EQ(state->baseURL(), QUrl("https://app.example"));
    EXPECT_FALSE(state->isLoading());
    EXPECT_EQ(state->screen(), Screen::WebContent);

    auto done = run();
    advance(0s);
    ASSERT_TRUE(done->done);
    EXPECT_TRUE(requestPaths.empty());
    // Not even "started" is recorded, since no handshake took place.
    EXPECT_TRUE(telemetry.empty());
    EXPECT_TRUE(logMessages(Logger::Level::Info).contains(QStringLiteral("loadBaseURL skipped — already loaded")));
}

TEST_F(LoadHandshake, WarmReuseFoundLaterMarksTheViewLoadedAtOnce)
{
    make();
    // Set only after make(), so the state starts out unloaded and the load itself has to notice
    // the warm tabs. The log line differs from the "already loaded" one for that reason.
    host.reusable = true;
    auto done = run();
    advance(0s);
    ASSERT_TRUE(done->done);
    EXPECT_EQ(state->baseURL(), QUrl("https://app.example"));
    EXPECT_FALSE(state->isLoading());
    EXPECT_TRUE(requestPaths.empty());
    EXPECT_TRUE(telemetry.empty());
    EXPECT_TRUE(logMessages(Logger::Level::Info).contains(QStringLiteral("loadBaseURL reused authenticated warm tabs")));
}

TEST_F(LoadHandshake, TheFirstTabFollowsTheSignedInURLTheInterfaceAndADeferredRoute)
{
    struct Case {
        const char *name;
        bool desktopShell;
        QUrl url;
        std::optional<PendingActivation> pending;
        std::pair<QString, QString> activation;
    };
    // An empty path becomes "/" with the query kept, so "?tab=2" turns into "/?tab=2". The desktop
    // shell ignores the address and opens "/messages"; the id is "home" because the fake notes
    // what was asked for, before mapping it to its "desktop" tab. A deferred route wins over the
    // address.
    const std::vector<Case> cases = {
        {"root", false, QUrl("https://app.example/"), {}, {"home", "/"}},
        {"empty path with a query", false, QUrl("https://app.example?tab=2"), {}, {"home", "/?tab=2"}},
        {"path without a query", false, QUrl("https://app.example/chat/5"), {}, {"home", "/chat/5"}},
        {"desktop shell", true, QUrl("https://app.example/chat?x=1"), {}, {"home", "/messages"}},
        {"deferred route", false, QUrl("https://app.example/"), PendingActivation{"thread-42", "/assistant/42"},
         {"thread-42", "/assistant/42"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host = FakeTabHost();
        host.desktopShell = c.desktopShell;
        host.pending = c.pending;
        make();
        // Called directly, without a handshake, so only the choice of tab and path is under test.
        state->bootstrapHomeTab(c.url);
        ASSERT_EQ(host.activations.size(), 1u);
        EXPECT_EQ(host.activations[0], c.activation);
        // The composer is replayed only along with a deferred route, and the route is taken from
        // the host so that it cannot be opened twice.
        EXPECT_EQ(host.composerReplays, c.pending ? 1 : 0);
        EXPECT_FALSE(host.pending);

        // With a tab active, a second bootstrap changes nothing.
        state->bootstrapHomeTab(QUrl("https://app.example/other"));
        EXPECT_EQ(host.activations.size(), 1u);
    }

    host = FakeTabHost();
    host.signedIn = false;
    make();
    state->bootstrapHomeTab(QUrl("https://app.example/"));
    // The fake would note a signed-out activation too, so an empty list shows that the host was
    // not asked at all.
    EXPECT_TRUE(host.activations.empty());
    EXPECT_TRUE(logMessages(Logger::Level::Info).contains(QStringLiteral("bootstrapHomeTab skipped — signed out")));
}

TEST_F(LoadHandshake, TheFailureCallbackFollowsTheErrorScreenAndRetry)
{
    steps = std::deque<Step>(5, Step::fail(connectionFailure()));
    make();
    std::vector<bool> reported;
    state->setOnDesktopBootstrapFailure([&](bool failed) { reported.push_back(failed); });
    state->appear();
    // Reported as soon as the load starts, before any attempt has ended.
    EXPECT_EQ(reported, std::vector<bool>{false});
    // Five immediate failures with their waits end at 30 seconds; the error screen is up at 31.
    advance(31s);
    EXPECT_EQ(state->screen(), Screen::Error);
    EXPECT_EQ(reported, (std::vector<bool>{false, true}));

    // The network coming back does not retry the error screen by itself.
    state->networkConnectivityChanged(true);
    advance(1s);
    // Still the five requests of the first handshake. Unlike the offline screen, the error screen
    // waits for retry().
    EXPECT_EQ(requestTimes.size(), 5u);

    // The five failures have been used up, so the queue has to be filled again before the retry
    // asks for a step.
    steps = {Step::succeed(QUrl("https://app.example/"), 1s)};
    state->retry();
    // Cleared by retry() itself, while the new answer is still a second away. The success that
    // follows adds no further report.
    EXPECT_EQ(reported, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(state->screen(), Screen::Loading);
    advance(1s);
    EXPECT_EQ(state->screen(), Screen::WebContent);
    EXPECT_EQ(reported, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(outcomes().count("started"), 2) << "a retry is a fresh handshake";
}

TEST_F(LoadHandshake, TheNetworkReturningWhileOfflineRunsAFreshHandshake)
{
    connected = false;
    steps = std::deque<Step>(5, Step::fail(HttpTransportError::fromNetworkError(99)));
    make();
    state->appear();
    advance(31s);
    ASSERT_EQ(state->screen(), Screen::Offline);

    // Set before the notification, so that the state and its isConnected() callback agree when the
    // new handshake starts.
    connected = true;
    steps = {Step::succeed(QUrl("https://app.example/"))};
    state->networkConnectivityChanged(true);
    advance(0s);
    // Five failed attempts plus one: the fresh handshake succeeds on its first request, without
    // waiting out a back-off.
    EXPECT_EQ(requestTimes.size(), 6u);
    EXPECT_FALSE(state->isOffline());
    EXPECT_EQ(state->screen(), Screen::WebContent);
    EXPECT_EQ(appLogsNamed("Network restored — retrying loadBaseURL").size(), 1u);
}

TEST_F(LoadHandshake, TheTimeOutTextTruncatesTheSeconds)
{
    EXPECT_EQ(TimeoutError(15).description(), timeoutText);
    // Cut off, not rounded: 2.9 gives 2 and not 3.
    EXPECT_EQ(TimeoutError(2.9).description(),
              "Loading timed out after 2 seconds. Please check your network connection and try again.");
    // Time-outs raised by the transport count just like the handshake's own TimeoutError, whereas
    // a plain connection failure does not.
    EXPECT_TRUE(isTimeoutError(std::make_exception_ptr(HttpTransportError::fromNetworkError(4))));
    EXPECT_TRUE(isTimeoutError(std::make_exception_ptr(HttpTransportError::timeout())));
    EXPECT_FALSE(isTimeoutError(std::make_exception_ptr(connectionFailure())));
}

// An operation for the race below. Its arguments are copied into the coroutine frame, and the
// shared flag can still be read after the coroutine has ended.
QCoro::Task<int> answerAfter(VirtualScheduler *clock, Duration after, int value, CancellationToken cancel,
                             std::shared_ptr<bool> sawCancel)
{
    // The flag is set by the token itself, so it shows that cancellation reached the operation,
    // not merely that the operation ended.
    const std::uint64_t id = cancel.onCancel([sawCancel] { *sawCancel = true; });
    auto wait = zelm::sleep(*clock, after, cancel);
    try {
        co_await wait;
    } catch (const Cancelled &) {
        // Both ways out take the callback off the token again; the rethrow lets the waiting side
        // see the cancellation.
        cancel.removeCallback(id);
        throw;
    }
    cancel.removeCallback(id);
    co_return value;
}

TEST(LoadTimeoutRace, TheFirstToEndDecidesAndTheLoserIsCancelled)
{
    struct Case {
        const char *name;
        Duration answerAfter;
        bool cancelCaller;
        const char *expected; // "value", "timeout" or "cancelled"
        bool operationCancelled;
    };
    // The limit is 15 seconds, so answers at 14 and 16 fall on either side of it. The third row
    // would win with its answer at 14, but the caller cancels at 5.
    const std::vector<Case> cases = {
        {"answer before the time-out", 14s, false, "value", false},
        {"answer after the time-out", 16s, false, "timeout", true},
        {"caller cancelled first", 14s, true, "cancelled", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VirtualScheduler clock;
        const auto sawCancel = std::make_shared<bool>(false);
        const CancellationToken caller = CancellationToken::create();
        // Not a coroutine itself: it passes its captures on as arguments, so the running operation
        // does not depend on the lambda object.
        std::function<QCoro::Task<int>(CancellationToken)> operation = [&clock, &c, sawCancel](CancellationToken t) {
            return answerAfter(&clock, c.answerAfter, 7, std::move(t), sawCancel);
        };
        auto out = realtime::testing::launch(withTimeout<int>(clock, 15, operation, caller));
        clock.advance(5s);
        if (c.cancelCaller)
            caller.cancel();
        // Takes the clock to 25 seconds, past both the limit and the latest answer, so the loser
        // would have had time to interfere.
        clock.advance(20s);
        ASSERT_TRUE(out->done);
        if (std::string(c.expected) == "value") {
            EXPECT_EQ(out->value, 7);
        } else if (std::string(c.expected) == "timeout") {
            ASSERT_TRUE(out->error);
            EXPECT_TRUE(isTimeoutError(out->error));
            EXPECT_EQ(localizedDescription(out->error), timeoutText);
        } else {
            ASSERT_TRUE(out->error);
            EXPECT_EQ(WebBootstrapTelemetry::errorKind(out->error, false), "cancelled");
        }
        // The operation is cancelled when it loses to the time-out, even though the caller's token
        // was left alone, and not when it delivers its value.
        EXPECT_EQ(*sawCancel, c.operationCancelled);
        // Neither the limit's timer nor the operation's sleep may stay queued, whichever of them
        // lost.
        EXPECT_EQ(clock.pendingCount(), 0u) << "no timer is left behind";
    }
}

} // namespace
