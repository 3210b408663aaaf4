/*
 * Gives each test a fresh launcher data source whose surroundings are plain fields the test can
 * change. The backend handlers look up `answers` and `failing` on each run and count it in `runs`,
 * so a test normally fills the tables first, then calls startAndSettle(). Later changes to a table
 * take effect when a query runs again, for instance after backend.invalidate(). Timers follow the
 * virtual `clock`, which tests advance by hand, while socket traffic is waited for with
 * pumpUntil(). roundTrip() is the barrier to use before checking that something did not happen.
 */
#pragma once

// The launcher's data source over a real realtime client and the stand-in
// backend's live queries, with defaults in a temporary file and the session
// search answered from a table.

#include "RealtimeTestSupport.h"
#include "StandInBackend.h"
#include "VirtualScheduler.h"
#include "Wait.h"

#include "backend/realtime/RealtimeClient.h"
#include "backend/realtime/Subscription.h"
#include "core/UserDefaults.h"
#include "quicklaunch/model/QuickLaunchDataSource.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>

namespace zelm::quicklaunch::test {

using zelm::test::pumpUntil;

using namespace std::chrono_literals;

// The hits are taken by value, so they live in the coroutine's own frame. A later change to the
// caller's table can't alter an answer already under way.
inline QCoro::Task<std::vector<SessionSearchHit>> tableSearch(std::vector<SessionSearchHit> hits)
{
    co_return hits;
}

inline AnyCodable json(const char *text) { return AnyCodable::fromJson(text); }

// Keeps order and duplicates, so comparing with a list checks the rows' sequence and number as
// well as their presence.
inline QStringList ids(const std::vector<QuickLaunchResult> &rows)
{
    QStringList out;
    for (const QuickLaunchResult &r : rows)
        out << r.id;
    return out;
}

class DataSourceFixture : public ::testing::Test {
protected:
    // The order matters: the backend must be listening before its URL is used for the client, and
    // the client and defaults must exist before makeSource() hands them on.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(backend.listen());
        client = std::make_unique<realtime::RealtimeClient>(backend.deploymentUrl(), clock);
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
        // Only the pointer `path` is captured, so it must name a string that outlives the backend;
        // the literals in the loop below do.
        auto answer = [this](const char *path) {
            backend.addQuery(QString::fromLatin1(path), [this, path](const standin::Call &call) {
                // Counted before the failure check, so a run that throws still shows in `runs`,
                // and a test can wait for a failure to have happened.
                ++runs[path];
                if (failing.count(path))
                    throw standin::FunctionError{"Server Error", std::nullopt};
                // Records the text of each content search that gets past the failure check. A
                // missing or non-string argument is recorded as an empty string, so the list's
                // size still equals the number of such runs.
                if (std::string(path) == "contentLibrary/queries:searchContent") {
                    const AnyCodable *q = call.args.find("query");
                    contentQueries << (q && q->string() ? QString::fromStdString(*q->string()) : QString());
                }
                return answers[path];
            });
        };
        for (const char *path : {"assistant/queries:listThreads", "assistant/queries:listPinnedThreads",
                                 "tasks/queries:listPinnedTasks", "agents/agents:listAgents",
                                 "researchedPeople:listResearchedPeopleForMention",
                                 "commandMenu/config:getCommandMenuConfig", "contentLibrary/queries:searchContent"})
            answer(path);
        backend.addQuery(QString::fromLatin1(barrierPath), [](const standin::Call &) { return AnyCodable(); });
        // Each query gets a valid empty answer, so a test only has to replace the ones it is
        // about.
        answers["assistant/queries:listThreads"] = json("[]");
        answers["assistant/queries:listPinnedThreads"] = json("[]");
        answers["tasks/queries:listPinnedTasks"] = json("[]");
        answers["agents/agents:listAgents"] = json("[]");
        answers["researchedPeople:listResearchedPeopleForMention"] = json("[]");
        answers["commandMenu/config:getCommandMenuConfig"] = json(R"({"sections":[]})");
        answers["contentLibrary/queries:searchContent"] = json("[]");
        source = makeSource();
    }

    // The source goes first, while the client is still alive. The round trip then handles whatever
    // its destruction queued or sent before the client is destroyed too.
    void TearDown() override
    {
        source.reset();
        roundTrip();
        client.reset();
    }

    // Can be called again within a test: a second source shares the same client, clock and
    // defaults file, so it finds what the first one stored. The closures hold the fixture, which
    // must outlive the source.
    std::unique_ptr<QuickLaunchDataSource> makeSource()
    {
        QuickLaunchDataSource::Dependencies deps;
        deps.client = [this]() -> realtime::ConvexClient * { return client.get(); };
        deps.defaults = defaults.get();
        deps.scheduler = &clock;
        // Notes the query and answers with `sessionHits` as it stands at that moment. The limit
        // and the cancellation token are ignored.
        deps.search = [this](QString query, int, CancellationToken) {
            searched << query;
            return tableSearch(sessionHits);
        };
        deps.logWarning = [this](const QString &message) { warnings << message; };
        // These closures read the fields when called, so a test can flip a field and see the
        // effect on the next rows without building a new source.
        deps.canStartRecording = [this] { return canStartRecording; };
        deps.approvalsBadgeCount = [this] { return badge; };
        deps.screenCaptureAvailable = [this] { return captureAvailable; };
        auto made = std::make_unique<QuickLaunchDataSource>(std::move(deps));
        made->setAccount(QStringLiteral("ada@example.com"));
        return made;
    }

    // Runs what is queued, then a round trip over the client's socket (a
    // query that changes nothing): the server has then handled everything
    // the client sent before it, and what came back ahead of the answer has
    // run.
    void roundTrip()
    {
        zelm::test::drainQueued(&clock);
        bool answered = false;
        // The counter makes each barrier's arguments different, {"n":1} and then {"n":2}, so no
        // barrier is a repeat of an earlier query.
        const AnyCodable::Object args{{"n", AnyCodable(std::int64_t(++roundTrips))}};
        // The callbacks hold `answered` by reference. The subscription is declared after it and so
        // is destroyed before it, even when the assertion below returns early.
        realtime::Subscription barrier = client->subscribeValues(
            QString::fromLatin1(barrierPath), args,
            [&](const AnyCodable &) {
                answered = true;
                return false;
            },
            [&](const realtime::ClientError &) { answered = true; });
        ASSERT_TRUE(pumpUntil(clock, [&] { return answered; }));
        // The answers may have queued more work on the way in, so the queue is drained a second
        // time.
        zelm::test::drainQueued(&clock);
    }
    static constexpr const char *barrierPath = "quicklaunchTest:barrier";
    int roundTrips = 0;

    // Starts and waits for every standing list's first answer.
    void startAndSettle()
    {
        // `runs` shows only that the backend ran a query, not that the source has its answer. The
        // closing round trip covers that gap for the lists without a state to ask for.
        source->start();
        ASSERT_TRUE(pumpUntil(clock, [this] {
            return !source->isLoading() && runs["commandMenu/config:getCommandMenuConfig"] > 0 &&
                   runs["researchedPeople:listResearchedPeopleForMention"] > 0 &&
                   runs["agents/agents:listAgents"] > 0 &&
                   source->pinnedThreadsState() != PinnedItemsState::Loading &&
                   source->pinnedTasksState() != PinnedItemsState::Loading;
        }));
        roundTrip();
    }

    void push(const char *path, const char *value)
    {
        // The table changes before the invalidation, so a query that runs again because of it
        // reads the new value.
        answers[path] = json(value);
        backend.invalidate();
    }

    QTemporaryDir dir;
    VirtualScheduler clock;
    standin::StandInBackend backend;
    std::unique_ptr<realtime::RealtimeClient> client;
    std::unique_ptr<UserDefaults> defaults;
    std::map<std::string, AnyCodable> answers;
    std::map<std::string, int> runs;
    std::set<std::string> failing;
    QStringList contentQueries;
    QStringList searched;
    QStringList warnings;
    std::vector<SessionSearchHit> sessionHits;
    bool canStartRecording = true;
    int badge = 0;
    bool captureAvailable = true;
    // Declared last, so it is destroyed before the client, defaults and clock it points to, even
    // without TearDown().
    std::unique_ptr<QuickLaunchDataSource> source;
};

// Seven sections, counting the one of unknown kind, which tests expect to be kept. Several page
// items are deliberately incomplete or unknown ("nomail" has no value, "noroute" no route, "odd"
// an unknown action, "weird" an unknown type) and must give no row. Tests refer to these ids and
// labels, so changing one affects their expectations.
inline const char *actionsMenu = R"({"sections":[
 {"kind":"group","id":"actions","heading":"Actions","items":[
   {"id":"chat","label":"Ask anything","icon":"plusCircle","keywords":[],"action":{"type":"invoke","actionId":"newChat"}},
   {"id":"shot","label":"Capture screen","icon":"camera","keywords":["screenshot"],"action":{"type":"invoke","actionId":"captureFullScreen"}},
   {"id":"task","label":"Make a task","subtitle":"Delegate","icon":"checkSquare","keywords":[],"action":{"type":"invoke","actionId":"newTask"}},
   {"id":"theme","label":"Switch theme","icon":"sun","keywords":["dark mode","light"],"action":{"type":"invoke","actionId":"switchTheme"}}
 ]},
 {"kind":"group","id":"pages","heading":"Pages","items":[
   {"id":"approvals","label":"Approvals","subtitle":"configured","icon":"bell","keywords":[],"action":{"type":"navigate","route":"/approvals"}},
   {"id":"home","label":"Home","icon":"house","keywords":["start"],"action":{"type":"navigate","route":"/"}},
   {"id":"rec","label":"Record audio","icon":"waveform","keywords":[],"action":{"type":"invoke","actionId":"newRecording"}},
   {"id":"sel","label":"Capture area","subtitle":"Pick a region","icon":"crop","keywords":[],"action":{"type":"invoke","actionId":"captureSelection"}},
   {"id":"mail","label":"Copy assistant address","icon":"copy","keywords":[],"action":{"type":"invoke","actionId":"copyAssistantEmail","value":"me@zelm.ai"}},
   {"id":"nomail","label":"Copy nothing","icon":"copy","keywords":[],"action":{"type":"invoke","actionId":"copyAssistantEmail"}},
   {"id":"odd","label":"Odd thing","icon":"unknownKey","keywords":[],"action":{"type":"invoke","actionId":"teleport"}},
   {"id":"noroute","label":"Nowhere","icon":"house","keywords":[],"action":{"type":"navigate"}},
   {"id":"weird","label":"Weird type","icon":"house","keywords":[],"action":{"type":"explode","route":"/x"}},
   {"id":"task2","label":"Another task label","icon":"checkSquare","keywords":[],"action":{"type":"invoke","actionId":"newTask"}}
 ]},
 {"kind":"dynamic","id":"people","heading":"People"},
 {"kind":"dynamic","id":"routines","heading":"Routines"},
 {"kind":"dynamic","id":"content","heading":"Content","minQueryLength":3},
 {"kind":"dynamic","id":"threads","heading":"Threads"},
 {"kind":"mystery","id":"x","heading":"?"}
]})";

} // namespace zelm::quicklaunch::test
