// The navigation state: activations through the tab host, and the new
// conversation and new document created through the real realtime client
// against the stand-in backend on 127.0.0.1.
#include "FakeTabHost.h"
#include "RealtimeTestSupport.h"
#include "StandInBackend.h"

#include "backend/realtime/RealtimeClient.h"
#include "backend/realtime/WebSocketState.h"
#include "VirtualScheduler.h"
#include "Wait.h"
#include "tabhost/handshake/NavigationState.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace zelm;
using namespace zelm::tabhost;
using namespace zelm::tabhost::testing;
using namespace std::chrono_literals;
using realtime::testing::pumpUntil;
using standin::Call;
using standin::FunctionError;

namespace {

// One call to the sink's log function as it arrived. The metadata map is left out because no test
// reads it.
struct AppLogRecord {
    QString message;
    auth::AnalyticsSink::Level level;
    QString subsystem;
};

// Runs the navigation state against a fake tab host and a real client. Timers run on the virtual
// clock while network traffic needs the Qt event loop, so a test starts an action and then pumps
// until its outcome shows. The backend handlers record their arguments before they answer, which
// lets a test tell a refused call from one that was sent and failed.
class Navigation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        realtime::RealtimeClient::Options options;
        // A fixed value keeps whatever the client draws from it the same in every run.
        options.random = [] { return 0.5; };
        client = std::make_unique<realtime::RealtimeClient>(backend.deploymentUrl(), clock, options);
        NavigationState::Dependencies deps;
        deps.host = &host;
        deps.client = client.get();
        deps.scheduler = &clock;
        // Read on each call, so a test can switch desktopShell after SetUp and the next navigation
        // follows it.
        deps.isMessaging = [this] { return host.desktopShell; };
        deps.appVersion = QStringLiteral("4.2.0");
        deps.platform = QStringLiteral("macos");
        deps.analytics = auth::AnalyticsSink(
            [this](const QString &message, auth::AnalyticsSink::Level level, const QString &subsystem,
                   const QMap<QString, QString> &) { logs.push_back({message, level, subsystem}); },
            {});
        nav = std::make_unique<NavigationState>(std::move(deps));

        // Arguments are recorded before the failure check, so a failed call counts too. The
        // default answer is numbered by that count: the first call gets "t1", and a success after
        // one failure gets "t2".
        backend.addMutation(QStringLiteral("assistant/mutations:createThread"), [this](const Call &call) {
            threadArgs.push_back(call.args.toJson());
            if (threadFailure)
                throw FunctionError{"thread store unavailable", std::nullopt};
            if (threadAnswer)
                return *threadAnswer;
            return AnyCodable("t" + std::to_string(threadArgs.size()));
        });
        backend.addMutation(QStringLiteral("editor/documents:createDocument"), [this](const Call &call) {
            documentArgs.push_back(call.args.toJson());
            if (documentFailure)
                throw FunctionError{"documents unavailable", std::nullopt};
            return AnyCodable("d" + std::to_string(documentArgs.size()));
        });
    }
    void TearDown() override
    {
        // The navigation state holds a plain pointer to the client, so it has to go first. The
        // queue is drained last, while the clock and the recording members that queued work may
        // touch still exist.
        nav.reset();
        client.reset();
        zelm::test::drainQueued(&clock);
    }

    bool pump(const std::function<bool()> &done) { return pumpUntil(clock, done); }
    // Moves virtual time in small steps, so nothing in flight times out.
    void advance(Duration by)
    {
        // The last step is whatever remains: 250 ms runs as 100, 100 and 50. A zero or negative
        // duration does nothing.
        for (Duration left = by; left > Duration::zero(); left -= 100ms) {
            clock.advance(std::min<Duration>(left, 100ms));
            QCoreApplication::processEvents();
        }
    }
    // Once the client has seen its socket go, fires the virtual timers up to
    // its next connection attempt (the back-off runs on the clock).
    bool reconnect()
    {
        // Read before any waiting, so the attempt waited for is one beyond those already made.
        const int attempts = client->connectionAttempts();
        if (!pump([&] { return client->webSocketState() == realtime::WebSocketState::Connecting; }))
            return false;
        // A negative result means the attempt did not come, and the caller gets false.
        return realtime::testing::virtualMsUntil(clock, [&] { return client->connectionAttempts() > attempts; }) >= 0;
    }
    // Returns the logged texts and checks on the way that each came as an error from the
    // navigation subsystem. A mismatch marks the test as failed but does not stop it.
    QStringList messages() const
    {
        QStringList out;
        for (const auto &log : logs) {
            EXPECT_EQ(log.level, auth::AnalyticsSink::Level::Error);
            EXPECT_EQ(log.subsystem, "navigation");
            out << log.message;
        }
        return out;
    }

    // Declared ahead of the client and the navigation state, which keep using it, so that it is
    // destroyed after them.
    VirtualScheduler clock;
    standin::StandInBackend backend;
    std::unique_ptr<realtime::RealtimeClient> client;
    FakeTabHost host;
    std::unique_ptr<NavigationState> nav;
    std::vector<AppLogRecord> logs;
    // The JSON arguments of each createThread run on the backend. A mutation answered from a
    // stored result does not run the handler and adds nothing here.
    std::vector<std::string> threadArgs;
    std::vector<std::string> documentArgs;
    // Takes precedence over threadAnswer when both are set.
    bool threadFailure = false;
    // While empty, the handler answers with a numbered id.
    std::optional<AnyCodable> threadAnswer;
    bool documentFailure = false;
};


TEST_F(Navigation, ANewChatSendsOnlyVersionAndPlatformAndOpensTheNewConversation)
{
    nav->createAndOpenNewChat();
    // The flag is set within the call itself, before the event loop has run. The second-click rule
    // depends on this.
    EXPECT_TRUE(nav->isNewChatInFlight());
    ASSERT_TRUE(pump([&] { return !nav->isNewChatInFlight(); }));
    // Compares the whole JSON text, so one more argument would fail here as well.
    EXPECT_EQ(threadArgs, std::vector<std::string>{R"({"appVersion":"4.2.0","platform":"macos"})"});
    ASSERT_EQ(host.activations.size(), 1u);
    EXPECT_EQ(host.activations[0], std::make_pair(QStringLiteral("thread-t1"), QStringLiteral("/assistant/t1")));
    EXPECT_EQ(nav->currentPath(), "/assistant/t1");
    EXPECT_TRUE(logs.empty());
}

TEST_F(Navigation, NewChatsAreRefusedWhileOneRunsAndWithinASecondOfTheLastAccepted)
{
    // A first call opens the connection; then the answers are held back.
    nav->createAndOpenDocument();
    ASSERT_TRUE(pump([&] { return host.activations.size() == 1; }));
    // Assigns new contents to the same object, so the pointer held by the navigation state stays
    // valid. The document's activation is forgotten and counting starts again at zero.
    host = FakeTabHost();
    backend.setSilent(true);
    nav->createAndOpenNewChat();
    // The handler has run but its answer is withheld, which leaves the chat in flight for as long
    // as the test needs.
    ASSERT_TRUE(pump([&] { return threadArgs.size() == 1; }));
    advance(500ms);
    // At about half a second both rules apply. The next attempt comes after the one-second limit
    // has passed, so there only the running call can refuse it.
    nav->createAndOpenNewChat();
    advance(700ms);
    nav->createAndOpenNewChat(); // 1.2 s after the first, which still runs
    EXPECT_TRUE(nav->isNewChatInFlight());

    // The held-back answer is lost with silence; the reconnected client
    // sends the mutation again and gets the stored answer.
    backend.setSilent(false);
    backend.closeAllConnections();
    ASSERT_TRUE(reconnect());
    ASSERT_TRUE(pump([&] { return !nav->isNewChatInFlight(); }));
    // Still one run: the repeated mutation was answered without creating a second thread, and that
    // one answer opened one tab.
    EXPECT_EQ(threadArgs.size(), 1u);
    EXPECT_EQ(host.activations.size(), 1u);

    // Accepted without further waiting, since nothing is running and the last accepted call is
    // more than a second old.
    nav->createAndOpenNewChat();
    ASSERT_TRUE(pump([&] { return !nav->isNewChatInFlight(); }));
    EXPECT_EQ(threadArgs.size(), 2u);
    ASSERT_EQ(host.activations.size(), 2u);
    EXPECT_EQ(host.activations[1].first, "thread-t2");
}

TEST_F(Navigation, AFailedNewChatIsLoggedAndStillThrottlesTheRetry)
{
    // An active tab that is already there shows that a failure neither opens a tab nor moves away
    // from the current one.
    host.addTab("home", "/");
    host.activeTabId = "home";
    threadFailure = true;
    nav->createAndOpenNewChat();
    ASSERT_TRUE(pump([&] { return !nav->isNewChatInFlight(); }));
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].startsWith("Failed to create thread: ")) << messages()[0].toStdString();
    EXPECT_TRUE(messages()[0].contains("thread store unavailable"));
    EXPECT_TRUE(host.activations.empty());
    EXPECT_EQ(host.activeTabId, "home");

    threadFailure = false;
    // Nothing is in flight any more, so only the time limit can refuse this call. The limit counts
    // from an accepted call whether or not that call succeeded.
    nav->createAndOpenNewChat();
    advance(100ms);
    EXPECT_EQ(threadArgs.size(), 1u) << "within a second of the failed call";
    advance(1s);
    nav->createAndOpenNewChat();
    // The in-flight flag alone would also read false if the call had been refused. Waiting for the
    // second recorded run proves that it was accepted.
    ASSERT_TRUE(pump([&] { return !nav->isNewChatInFlight() && threadArgs.size() == 2; }));
    ASSERT_TRUE(pump([&] { return host.activations.size() == 1; }));
}

TEST_F(Navigation, AnAnswerThatIsNotAnIdentifierOpensNothing)
{
    // The id sits inside an object, while the code accepts only a plain identifier as the answer.
    // The in-flight flag must still clear, or no later chat could start.
    threadAnswer = AnyCodable(AnyCodable::Object{{"threadId", AnyCodable("t9")}});
    nav->createAndOpenNewChat();
    ASSERT_TRUE(pump([&] { return !nav->isNewChatInFlight(); }));
    EXPECT_EQ(messages(), QStringList{"Failed to parse thread ID from createThread response"});
    EXPECT_TRUE(host.activations.empty());
}

TEST_F(Navigation, DocumentsAreNotThrottledAndFailuresAreLogged)
{
    // Both calls are made before the event loop runs, so the second is accepted while the first is
    // still waiting.
    nav->createAndOpenDocument();
    nav->createAndOpenDocument();
    ASSERT_TRUE(pump([&] { return host.activations.size() == 2; }));
    EXPECT_EQ(documentArgs, std::vector<std::string>(2, R"({"title":"New Document"})"));
    // Documents share the one tab id "tab-content" and differ only in path, so the second reuses
    // the id of the first.
    EXPECT_EQ(host.activations[0], std::make_pair(QStringLiteral("tab-content"), QStringLiteral("/content/document/d1")));
    EXPECT_EQ(host.activations[1].second, "/content/document/d2");

    documentFailure = true;
    nav->createAndOpenDocument();
    ASSERT_TRUE(pump([&] { return !logs.empty(); }));
    EXPECT_TRUE(messages()[0].startsWith("Failed to create document: "));
    EXPECT_EQ(host.activations.size(), 2u);
}

TEST_F(Navigation, HomeThreadsHistoryAndTheSidebar)
{
    // Without any tab the path falls back to "/" and there is no history in either direction.
    EXPECT_EQ(nav->currentPath(), "/");
    EXPECT_FALSE(nav->canGoBack());
    EXPECT_FALSE(nav->canGoForward());

    // The target depends on isMessaging at the time of the call: first the home tab, then, with
    // the desktop shell on, the messages tab.
    nav->navigateHome();
    host.desktopShell = true;
    nav->navigateHome();
    ASSERT_EQ(host.activations.size(), 2u);
    EXPECT_EQ(host.activations[0], std::make_pair(QStringLiteral("home"), QStringLiteral("/")));
    EXPECT_EQ(host.activations[1], std::make_pair(QStringLiteral("tab-messages"), QStringLiteral("/messages")));
    // The request named "tab-messages", but in the desktop shell the fake host makes its "desktop"
    // tab the active one.
    EXPECT_EQ(host.activeTabId, "desktop");

    // This also turns desktopShell off again, so the threads below get tabs under their own ids.
    host = FakeTabHost();
    nav->navigateToThread("j57x", QString());
    EXPECT_FALSE(host.find("thread-j57x")->currentTitle) << "an empty title touches nothing";
    nav->navigateToThread("k2", QStringLiteral("Trip plans"));
    EXPECT_EQ(host.find("thread-k2")->currentTitle, QStringLiteral("Trip plans"));
    EXPECT_EQ(host.activations.back(), std::make_pair(QStringLiteral("thread-k2"), QStringLiteral("/assistant/k2")));

    host.active()->goBackPossible = true;
    EXPECT_TRUE(nav->canGoBack());
    EXPECT_FALSE(nav->canGoForward());
    // Both commands are passed on without asking whether they are possible: forward is counted
    // although canGoForward is false.
    nav->goBack();
    nav->goForward();
    nav->setUiPref("sidebar", true);
    EXPECT_EQ(host.backs, 1);
    EXPECT_EQ(host.forwards, 1);
    EXPECT_EQ(host.uiPrefs, (std::vector<std::pair<QString, bool>>{{"sidebar", true}}));

    // Setting false repeats the starting value and the second true repeats the first, so of three
    // calls only one emits the signal.
    QSignalSpy spy(nav.get(), &NavigationState::sidebarCollapsedChanged);
    nav->setSidebarCollapsed(false);
    nav->setSidebarCollapsed(true);
    nav->setSidebarCollapsed(true);
    EXPECT_TRUE(nav->sidebarCollapsed());
    EXPECT_EQ(spy.count(), 1);

    // The path is announced once per change, whoever asks to refresh it.
    QSignalSpy paths(nav.get(), &NavigationState::currentPathChanged);
    nav->refreshCurrentPath();
    nav->refreshCurrentPath();
    ASSERT_EQ(paths.count(), 1);
    EXPECT_EQ(paths.at(0).at(0).toString(), QStringLiteral("/assistant/k2"));

    // An id never adds a path part, a query or a fragment.
    nav->navigateToThread("x/../settings?tab=1#top", QString());
    EXPECT_EQ(host.activations.back().second, QStringLiteral("/assistant/x%2F..%2Fsettings%3Ftab%3D1%23top"));
}

} // namespace
