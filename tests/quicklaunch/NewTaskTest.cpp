// A new task from the launcher against the stand-in backend, and the
// attribution events of the launcher's submissions: their contents, their
// order around the task mutation, and what a changed session drops.
#include "RealtimeTestSupport.h"
#include "StandInBackend.h"
#include "VirtualScheduler.h"

#include "backend/realtime/RealtimeClient.h"
#include "engagement/NativeEngagementAnalytics.h"
#include "quicklaunch/actions/QuickLaunchNewTask.h"
#include "quicklaunch/actions/QuickLaunchSubmissionAnalytics.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <chrono>

namespace zelm::quicklaunch {

using namespace std::chrono_literals;
namespace {

using Event = QuickLaunchTaskCreationAnalyticsEvent;

std::string str(const AnyCodable &object, const char *key)
{
    const AnyCodable *v = object.find(key);
    return v && v->string() ? *v->string() : std::string("<none>");
}

TEST(NewTaskActionTest, ResolvesTrimmedTitleOrComposer)
{
    // Blanks are cut at both ends only; the spaces between the words stay.
    EXPECT_EQ(QuickLaunchNewTaskAction::resolve(QStringLiteral("  Plan the trip \n")),
              QuickLaunchNewTaskAction::startTask(QStringLiteral("Plan the trip")));
    // The last character is an em space, so blank here goes beyond ASCII: a title made of such
    // characters opens the composer just as an empty one does.
    EXPECT_EQ(QuickLaunchNewTaskAction::resolve(QStringLiteral(" \n\t\u2003")), QuickLaunchNewTaskAction::openComposer());
    EXPECT_EQ(QuickLaunchNewTaskAction::resolve(QString()), QuickLaunchNewTaskAction::openComposer());
    // The id goes into the path as it is, with '&' and the space left unencoded.
    EXPECT_EQ(QuickLaunchNewTaskAction::destinationPath(QStringLiteral("a&b c")), QStringLiteral("/?taskId=a&b c"));
}

TEST(SubmissionEventTest, TaskEventsCarryTheCommonMembersAndTheirOwn)
{
    struct Case {
        Event event;
        std::string name;
        std::map<std::string, std::string> extra; // "<none>" for absent
    };
    // A submitted event has no task_id because no task exists yet, and a failed one carries
    // error_type in its place. The two created rows differ only in the foreground session, whose
    // key is left out when there is none.
    const std::vector<Case> cases{
        {Event::submitted(), "task_creation_submitted", {{"task_id", "<none>"}, {"error_type", "<none>"}}},
        {Event::created(QStringLiteral("t1"), QStringLiteral("fg")), "task_created",
         {{"task_id", "t1"}, {"foreground_session_id", "fg"}, {"error_type", "<none>"}}},
        {Event::created(QStringLiteral("t1"), std::nullopt), "task_created",
         {{"task_id", "t1"}, {"foreground_session_id", "<none>"}}},
        {Event::failed(QStringLiteral("std::runtime_error")), "task_creation_failed",
         {{"error_type", "std::runtime_error"}, {"task_id", "<none>"}}},
    };
    for (const Case &c : cases) {
        const AnyCodable event = c.event.convexEvent();
        EXPECT_EQ(str(event, "eventName"), c.name);
        const AnyCodable &m = *event.find("metadata");
        EXPECT_EQ(str(m, "surface"), "spotlight");
        EXPECT_EQ(str(m, "task_source"), "manual");
        EXPECT_EQ(str(m, "suggestion_type"), "task");
        EXPECT_EQ(str(m, "assigned_to"), "assistant");
        EXPECT_EQ(str(m, "platform"), "desktop");
        for (const char *flag : {"scheduled", "has_attachments", "has_mentions", "is_a2a"}) {
            ASSERT_TRUE(m.find(flag) && m.find(flag)->boolean()) << flag;
            EXPECT_FALSE(*m.find(flag)->boolean()) << flag;
        }
        for (const auto &[key, value] : c.extra)
            EXPECT_EQ(str(m, key.c_str()), value) << c.name << " " << key;
    }
    // Events are told apart by kind, task and foreground session alike.
    const Event created = Event::created(QStringLiteral("a"), QStringLiteral("fg"));
    // Both events are built from the same text "a", once as a task id and once as an error type,
    // so the kind has to make the difference.
    EXPECT_FALSE(created == Event::failed(QStringLiteral("a")));
    EXPECT_FALSE(created == Event::created(QStringLiteral("b"), QStringLiteral("fg")));
    EXPECT_FALSE(created == Event::created(QStringLiteral("a"), std::nullopt));
    EXPECT_TRUE(created == Event::created(QStringLiteral("a"), QStringLiteral("fg")));
}

TEST(SubmissionEventTest, ChatEventKeepsTheMillisecondFraction)
{
    using namespace std::chrono;
    // 500 ms plus 250 µs is 500.25 ms, so the expected value is 1'700'000'000'500.25. Cutting to
    // whole milliseconds anywhere on the way would lose the .25, which a double of this size still
    // holds exactly.
    const WallTime at = WallTime(seconds(1'700'000'000) + milliseconds(500) + microseconds(250));
    const QuickLaunchChatSubmissionAnalyticsEvent withId{QStringLiteral("th1"), at, QStringLiteral("fg")};
    const AnyCodable event = withId.convexEvent();
    EXPECT_EQ(str(event, "eventName"), "client_chat_message_submitted");
    const AnyCodable &m = *event.find("metadata");
    EXPECT_EQ(str(m, "session_id"), "th1");
    EXPECT_DOUBLE_EQ(*m.find("message_sent_at")->number(), 1'700'000'000'500.25);
    EXPECT_TRUE(*m.find("is_new_thread")->boolean());
    EXPECT_EQ(str(m, "platform"), "desktop");
    EXPECT_EQ(str(m, "foreground_session_id"), "fg");
    const QuickLaunchChatSubmissionAnalyticsEvent without{QStringLiteral("th1"), at, std::nullopt};
    // Without a session the key is absent, not present with a null value.
    EXPECT_EQ(without.metadata().find("foreground_session_id"), nullptr);
}

// Fixture for the task tests. Backend calls, navigation and error logs all go into the one list
// `steps`, so a test checks order across them by comparing that list. Analytics warnings are kept
// apart in `warnings`, and the flags let a test make a call fail or change the session midway.
class NewTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        client = std::make_unique<realtime::RealtimeClient>(backend.deploymentUrl(), clock);
        backend.addAction(QStringLiteral("test:ping"), [](const standin::Call &) { return AnyCodable(); });
        backend.addMutation(QStringLiteral("analytics/client:trackEvent"), [this](const standin::Call &call) {
            const AnyCodable &event = *call.args.find("event");
            // Recorded before the rejection below, so a refused event still shows in `steps` and
            // `events`.
            steps << QString::fromStdString(str(event, "eventName"));
            events.push_back(event);
            if (rejectAnalytics)
                throw standin::FunctionError{"Server Error", std::nullopt};
            return AnyCodable();
        });
        backend.addMutation(QStringLiteral("tasks/mutations:createTaskWithSession"), [this](const standin::Call &call) {
            steps << QStringLiteral("create");
            args = call.args;
            // Runs while the call is being handled, before any answer goes out, so whatever it
            // changes is already in place when the launcher gets the result.
            if (afterCreate)
                afterCreate();
            if (failCreate)
                throw standin::FunctionError{"Server Error", std::nullopt};
            // The id contains '&' and a space, so a test can see whether it reaches the event and
            // the path unchanged.
            return AnyCodable(AnyCodable::Object{{"taskId", AnyCodable(std::string("t&1 x"))},
                                                 {"sessionId", AnyCodable(std::string("s1"))}});
        });
        compatibility.setAttributionSupported(true);
        QuickLaunchSubmissionAnalytics::Dependencies a;
        a.client = [this]() -> realtime::ConvexClient * { return client.get(); };
        a.compatibility = &compatibility;
        a.logWarning = [this](const QString &m) { warnings << m; };
        analytics = std::make_unique<QuickLaunchSubmissionAnalytics>(std::move(a));
        QuickLaunchNewTask::Dependencies d;
        d.client = [this]() -> realtime::ConvexClient * { return client.get(); };
        // Delayed work runs on the virtual clock, so a test moves through it with clock.advance()
        // and does not really wait.
        d.scheduler = &clock;
        d.signedIn = [this] { return signedIn; };
        d.generation = [this] { return generation; };
        d.foregroundSessionId = [] { return std::optional<QString>(QStringLiteral("fg1")); };
        d.analytics = analytics.get();
        d.showMainWindow = [this] { ++shown; };
        d.navigate = [this](const QString &path) { steps << QStringLiteral("open ") + path; };
        d.openComposer = [this](std::uint64_t g) { composers.push_back(g); };
        d.logError = [this](const QString &m) { steps << QStringLiteral("log ") + m; };
        task = std::make_unique<QuickLaunchNewTask>(std::move(d));
    }

    void TearDown() override
    {
        // The task goes first, as it holds a raw pointer to the analytics, and the client goes
        // last, as both of the others reach it.
        task.reset();
        analytics.reset();
        client.reset();
    }

    bool settle(const std::function<bool()> &until) { return realtime::testing::pumpUntil(clock, until, 10s); }
    // A round trip through the stand-in: every answer sent before it has been handled.
    void roundTrip()
    {
        realtime::testing::await(clock, client->action(QStringLiteral("test:ping"), {}));
        zelm::test::drainQueued(&clock);
    }

    VirtualScheduler clock;
    standin::StandInBackend backend;
    std::unique_ptr<realtime::RealtimeClient> client;
    telemetry::NativeAnalyticsSchemaCompatibility compatibility{clock, nullptr};
    std::unique_ptr<QuickLaunchSubmissionAnalytics> analytics;
    std::unique_ptr<QuickLaunchNewTask> task;
    QStringList steps, warnings;
    std::vector<AnyCodable> events;
    std::vector<std::uint64_t> composers;
    AnyCodable args;
    std::function<void()> afterCreate;
    bool failCreate = false, rejectAnalytics = false, signedIn = true;
    // Not 1 or 0, so that a 7 handed to openComposer is plainly this value passed on.
    std::uint64_t generation = 7;
    int shown = 0;
};

TEST_F(NewTaskTest, ReportsCreatesReportsAndOpensInOrder)
{
    task->start(QStringLiteral("  Book flights \n"));
    ASSERT_TRUE(settle([this] { return steps.size() >= 4; })) << steps.join('|').toStdString();
    // The submission is reported before the mutation, and the outcome before the window navigates.
    // Both events and the creation are written by the backend's handlers, so their order here is
    // the order of arrival.
    EXPECT_EQ(steps, (QStringList{"task_creation_submitted", "create", "task_created", "open /?taskId=t&1 x"}));
    EXPECT_EQ(shown, 1);
    // Only the title and the origin travel; no nulls for the rest.
    ASSERT_TRUE(args.object());
    // Counting the members catches extra ones, such as optional fields sent as null, which the two
    // checks below would not notice.
    EXPECT_EQ(args.object()->size(), 2u);
    EXPECT_EQ(str(args, "title"), "Book flights");
    EXPECT_EQ(str(args, "messageOrigin"), "macos");
    // The last event is task_created, since opening the task adds a step but no event.
    const AnyCodable &created = *events.back().find("metadata");
    EXPECT_EQ(str(created, "task_id"), "t&1 x");
    EXPECT_EQ(str(created, "foreground_session_id"), "fg1");
}

TEST_F(NewTaskTest, FailureReportsBeforeTheLogAndOpensNothing)
{
    failCreate = true;
    task->start(QStringLiteral("x"));
    ASSERT_TRUE(settle([this] { return steps.size() >= 4; })) << steps.join('|').toStdString();
    // The fourth step is compared by its start only, because the error text follows the prefix.
    EXPECT_EQ(steps.mid(0, 3), (QStringList{"task_creation_submitted", "create", "task_creation_failed"}));
    EXPECT_TRUE(steps[3].startsWith(QStringLiteral("log Failed to start task: ")));
    EXPECT_FALSE(str(*events.back().find("metadata"), "error_type").empty());
    // No task was made, so the event has no id to carry.
    EXPECT_EQ(events.back().find("metadata")->find("task_id"), nullptr);
}

TEST_F(NewTaskTest, SignOutDuringCreationDropsEventAndNavigation)
{
    // The session ends while the backend is creating the task: the call still succeeds there, but
    // its answer finds the user signed out.
    afterCreate = [this] { signedIn = false; };
    task->start(QStringLiteral("x"));
    ASSERT_TRUE(settle([this] { return steps.contains(QStringLiteral("create")); }));
    // "create" is recorded before its answer is sent, so without this round trip the check below
    // could run before the launcher had handled the answer.
    roundTrip();
    EXPECT_EQ(steps, (QStringList{"task_creation_submitted", "create"}));
}

TEST_F(NewTaskTest, RejectedAnalyticsIsLoggedAndTheTaskStillCreated)
{
    // Refuses each event, so the test shows that the task does not depend on its reports being
    // accepted.
    rejectAnalytics = true;
    task->start(QStringLiteral("x"));
    ASSERT_TRUE(settle([this] { return steps.size() >= 4; })) << steps.join('|').toStdString();
    EXPECT_TRUE(steps.contains(QStringLiteral("create")));
    ASSERT_FALSE(warnings.isEmpty());
    // The warning names the event that was refused, and the first one is the submission.
    EXPECT_TRUE(warnings.front().startsWith(QStringLiteral("Failed to track task_creation_submitted: ")));
}

TEST_F(NewTaskTest, UnsupportedAttributionSendsNoForegroundSession)
{
    // Undoes what SetUp switched on. The analytics keeps a pointer to this object, so the change
    // counts although it was built earlier.
    compatibility.setAttributionSupported(false);
    task->start(QStringLiteral("x"));
    ASSERT_TRUE(settle([this] { return steps.size() >= 4; }));
    EXPECT_EQ(events.back().find("metadata")->find("foreground_session_id"), nullptr);
    // The session "fg" is passed in directly and is still left out of the event, so the analytics
    // itself drops it, for chats as well as for tasks.
    analytics->trackAcceptedChat(QStringLiteral("th9"), clock.wallNow(), QStringLiteral("fg"));
    // Two events come from the task, submitted and created, so the chat's is the third.
    ASSERT_TRUE(settle([this] { return events.size() >= 3; }));
    EXPECT_EQ(str(events.back(), "eventName"), "client_chat_message_submitted");
    EXPECT_EQ(events.back().find("metadata")->find("foreground_session_id"), nullptr);
}

TEST_F(NewTaskTest, EmptyQueryOpensComposerAfterADelayUnlessSignedOut)
{
    task->start(QStringLiteral("  \n"));
    // The delay is 300 ms: nothing may open at 299, and the one further millisecond brings it.
    clock.advance(std::chrono::milliseconds(299));
    EXPECT_TRUE(composers.empty());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(composers, std::vector<std::uint64_t>{7});
    task->start(QString());
    // Signed in at start() and signed out before the delay is over, so the check has to happen
    // when the timer fires.
    signedIn = false;
    clock.advance(std::chrono::milliseconds(400));
    // The single entry is the one from the first start; 400 ms is well past the delay, so a second
    // would have shown by now.
    EXPECT_EQ(composers.size(), 1u);
    EXPECT_TRUE(steps.isEmpty());
}

} // namespace
} // namespace zelm::quicklaunch
