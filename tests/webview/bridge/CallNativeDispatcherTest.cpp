// The "callNative" intake and action table against a recording tab: which
// messages are refused, which service each action reaches with what, and
// what the page gets back.
#include "FakeBridgeContext.h"
#include "VirtualScheduler.h"

#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/Worker.h"
#include "webview/bridge/CallNativeDispatcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace zelm::webview {
namespace {

using test::FakeBridgeContext;

const QString base = QStringLiteral("https://app.zelm.test");

// Makes every value text, the only kind the intake accepts. Tests that need a number, flag, null
// or nested object insert it afterwards. Values are read as UTF-8, so characters outside ASCII
// arrive intact.
QJsonObject body(std::initializer_list<std::pair<const char *, const char *>> fields)
{
    QJsonObject out;
    for (const auto &[key, value] : fields)
        out.insert(QLatin1String(key), QString::fromUtf8(value));
    return out;
}

// Joins a dispatcher to a recording tab, a clock that moves only by advance, and a log sink.
// Effects end up in two lists: context.calls for what the tab, its services and the sign-out
// observer were asked to do, and logLines for the logger. Tests compare whole lists, so an
// unexpected extra call fails them too.
class CallNativeDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sink holds a pointer to this fixture, so TearDown has to remove it before the
        // fixture goes away. The lock is there because log lines may come from other threads.
        Logger::setSink([this](Logger::Level, const char *category, const QString &message) {
            std::lock_guard lock(logMutex);
            logLines << QString::fromLatin1(category) + QStringLiteral(": ") + message;
        });
        // The last argument stands in for the log collection: it notes the window it was asked for
        // and returns the prepared result. It runs on a worker thread, not on the test's.
        dispatcher = std::make_unique<CallNativeDispatcher>(context, WebAppOrigin(base), notifications, scheduler,
                                                            [this](double hours) {
                                                                collectedHours = hours;
                                                                return logsResult;
                                                            });
        // Sign-out leaves the dispatcher as a notification and not as a call on the tab, so it is
        // written into the same list to be compared like the other actions.
        notifications.addObserver(QStringLiteral("signOutRequested"), nullptr,
                                  [this](const Notification &) { context.calls << QStringLiteral("signOutRequested"); });
    }
    void TearDown() override
    {
        // The dispatcher goes first, while the sink is still in place to take what it may log.
        // Tests that already dropped it lose nothing, as resetting an empty pointer has no effect.
        dispatcher.reset();
        Logger::setSink({});
    }

    // The defaults describe a message that passes the intake: right handler name, a frame of the
    // web application's origin, and the tab's own view as sender. Tests then spoil one field at a
    // time.
    CallNativeMessage message(const QJsonValue &payload, const QString &url = base + QStringLiteral("/chat"))
    {
        CallNativeMessage m;
        m.handlerName = QStringLiteral("callNative");
        m.frameUrl = QUrl(url);
        m.body = payload;
        m.sender = context.webViewObject();
        return m;
    }

    // Delivers and lets the started tasks run.
    QStringList send(const QJsonValue &payload, const QString &url = base + QStringLiteral("/chat"))
    {
        // Only the calls are emptied, so the returned list belongs to this message alone. The log
        // lines keep growing until a test clears them.
        context.calls.clear();
        dispatcher->receive(message(payload, url));
        settle();
        return context.calls;
    }

    static void settle(int rounds = 5)
    {
        // Several rounds, because handling one event can post the next. This does not wait for
        // worker threads; use waitFor for those.
        for (int i = 0; i < rounds; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    bool waitFor(const std::function<bool()> &done)
    {
        // Real time, not the virtual scheduler's, since it waits for work on other threads. The
        // condition is checked once more at the end, so one that comes true just at the deadline
        // still counts.
        QDeadlineTimer deadline(5000);
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        return done();
    }

    QStringList logs()
    {
        std::lock_guard lock(logMutex);
        return logLines;
    }

    FakeBridgeContext context;
    VirtualScheduler scheduler;
    NotificationCenter notifications;
    std::unique_ptr<CallNativeDispatcher> dispatcher;
    // Atomic because the worker writes it and the test reads it. No valid window is negative, so
    // -1 means that no collection ran.
    std::atomic<double> collectedHours{-1};
    // The line break, quotes and closing script tag must survive the trip through a script as a
    // JSON literal. The second member is the error, here absent.
    telemetry::AppLogsResult logsResult{QStringLiteral("line one\nline \"two\" </script>"), std::nullopt};
    std::mutex logMutex;
    QStringList logLines;
};

// The action is pasted in without escaping, so this serves only names that look the same in JSON.
// The escaping itself is tested separately.
QString errorReply(const QString &action)
{
    return QStringLiteral("script:window.__nativeBridgeCallback?.({\"error\":\"unknown action: ") + action
        + QStringLiteral("\"})");
}

TEST_F(CallNativeDispatcherTest, refusesMessagesThatFailTheIntake)
{
    // Another handler name: nothing at all, no log.
    CallNativeMessage other = message(body({{"action", "clearBadge"}}));
    other.handlerName = QStringLiteral("otherHandler");
    dispatcher->receive(other);
    settle();
    EXPECT_TRUE(context.calls.isEmpty());
    EXPECT_TRUE(logs().isEmpty());

    // Frames of other origins (scheme, host, port) or without a URL.
    for (const QString &url : {QStringLiteral("https://evil.test/chat"), QStringLiteral("http://app.zelm.test/"),
                               QStringLiteral("https://app.zelm.test:8443/"), QString()}) {
        SCOPED_TRACE(url.toStdString());
        // Each alone in its interval, so each is recorded as it happens.
        scheduler.advance(CallNativeDispatcher::refusalRecordInterval);
        // Sending does not empty the log, and the check below wants exactly one line.
        logLines.clear();
        EXPECT_TRUE(send(body({{"action", "clearBadge"}}), url).isEmpty());
        EXPECT_EQ(logs(), QStringList{QStringLiteral("webview-tab: Dropping callNative from non-Zelm frame")});
    }
    // A sub-frame of the web application's own origin passes.
    CallNativeMessage sub = message(body({{"action", "clearBadge"}}));
    sub.isMainFrame = false;
    context.calls.clear();
    dispatcher->receive(sub);
    settle();
    EXPECT_EQ(context.calls, QStringList{QStringLiteral("badge:0")});

    // Bodies that are not flat text maps with "action".
    QJsonObject numberCount = body({{"action", "setBadgeCount"}});
    // A JSON number: the intake refuses it before the action is looked at, while the same count as
    // text passes at the end of this test.
    numberCount.insert(QStringLiteral("count"), 3);
    QJsonObject nested = body({{"action", "setTheme"}});
    nested.insert(QStringLiteral("theme"), QJsonObject{{QStringLiteral("a"), QStringLiteral("b")}});
    QJsonObject flag = body({{"action", "startRecording"}});
    flag.insert(QStringLiteral("hidden"), true);
    QJsonObject null = body({{"action", "clearBadge"}});
    null.insert(QStringLiteral("x"), QJsonValue::Null);
    // Each body breaks the shape in its own way: a number, an object, a boolean and a null as a
    // field value, no action, and bodies that are an array, a string, null or a number.
    const QList<QJsonValue> bad = {numberCount, nested, flag, null, body({{"title", "no action"}}),
                                   QJsonArray{QStringLiteral("clearBadge")}, QStringLiteral("clearBadge"),
                                   QJsonValue(), QJsonValue(4)};
    for (const QJsonValue &payload : bad) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{payload}).toJson(QJsonDocument::Compact).toStdString());
        scheduler.advance(CallNativeDispatcher::refusalRecordInterval);
        EXPECT_EQ(send(payload), QStringList{QStringLiteral("appLog:Invalid callNative message")});
    }
    // The same badge message with the count as text goes through.
    EXPECT_EQ(send(body({{"action", "setBadgeCount"}, {"count", "3"}})), QStringList{QStringLiteral("badge:3")});
}

TEST_F(CallNativeDispatcherTest, refusalsAreRecordedOncePerKindPerIntervalWithTheCountHeldBack)
{
    const auto interval = CallNativeDispatcher::refusalRecordInterval;
    const QString invalid = QStringLiteral("appLog:Invalid callNative message");
    const QString foreign = QStringLiteral("webview-tab: Dropping callNative from non-Zelm frame");
    // Only the length marks this message as too large; its body stays null. 10 * 1024 * 1024 is
    // the 10485760 expected in the record.
    CallNativeMessage oversized = message(QJsonValue());
    oversized.oversizedLength = 10 * 1024 * 1024;
    context.calls.clear();

    // A burst of each kind, interleaved: one record per kind at once.
    for (int i = 0; i < 10'000; ++i) {
        dispatcher->receive(message(QJsonValue(i)));
        dispatcher->receive(message(body({{"action", "clearBadge"}}), QStringLiteral("https://evil.test/")));
        dispatcher->receive(oversized);
    }
    // No events are processed before this check, so a refusal has to be recorded inside receive
    // itself and not in a later task.
    EXPECT_EQ(context.calls, (QStringList{invalid, QStringLiteral("appLog:Refused oversized callNative message|"
                                                                  "length=10485760")}));
    EXPECT_EQ(logs(), QStringList{foreign});

    // The interval ends: one more record per kind, with the count held back.
    context.calls.clear();
    scheduler.advance(interval);
    // Of 10,000 refusals of a kind one was recorded at once, which leaves 9,999. The application
    // log gets the count as a field, the plain log as part of its text.
    EXPECT_EQ(context.calls, (QStringList{invalid + QStringLiteral("|suppressed=9999"),
                                          QStringLiteral("appLog:Refused oversized callNative message|"
                                                         "suppressed=9999")}));
    EXPECT_EQ(logs(), (QStringList{foreign, foreign + QStringLiteral(" (9999 more since the last record)")}));

    // A refusal right after that record starts a new count ...
    context.calls.clear();
    // The record just written opened a new interval, so this refusal is held back: nothing after
    // half the interval, and a count of 1 when it is complete.
    dispatcher->receive(message(QJsonValue(1)));
    EXPECT_TRUE(context.calls.isEmpty());
    scheduler.advance(interval / 2);
    EXPECT_TRUE(context.calls.isEmpty());
    scheduler.advance(interval / 2);
    EXPECT_EQ(context.calls, QStringList{invalid + QStringLiteral("|suppressed=1")});
    // ... and after a quiet interval one is recorded at once, with nothing
    // held back and no timer left behind.
    scheduler.advance(interval);
    context.calls.clear();
    dispatcher->receive(message(QJsonValue(2)));
    EXPECT_EQ(context.calls, QStringList{invalid});

    // A steady stream over a minute: bounded by the intervals it spans.
    context.calls.clear();
    // 10,000 steps of 6 ms make 60 seconds. The refusal recorded just before has already opened an
    // interval, so the first ones of the stream are held back.
    for (int i = 0; i < 10'000; ++i) {
        dispatcher->receive(message(QJsonValue(i)));
        scheduler.advance(std::chrono::milliseconds(6));
    }
    // Lets the last interval run out, so its count is written too; without this the sum below
    // would fall short.
    scheduler.advance(interval);
    // The bound works out at 8 records for 10,000 messages.
    EXPECT_LE(context.calls.size(), 60 / 10 + 2) << context.calls.join('\n').toStdString();
    qint64 accounted = 0;
    for (const QString &call : context.calls) {
        const qsizetype at = call.indexOf(QStringLiteral("|suppressed="));
        // A record with a count stands for just the refusals held back, and one without stands for
        // a single refusal, so the sum must give every message once. The marker "|suppressed=" is
        // 12 characters long, so the number starts at + 12.
        accounted += at < 0 ? 1 : call.mid(at + 12).toLongLong();
    }
    EXPECT_EQ(accounted, 10'000);
}

TEST_F(CallNativeDispatcherTest, oversizedMessageIsRecordedBySizeOnly)
{
    // Refused by its length: no handler name, no body, nothing parsed.
    CallNativeMessage oversized = message(QJsonValue());
    // One past the limit: 1048577 in the record means that a length of 1048576 is the largest
    // allowed.
    oversized.oversizedLength = maxCallNativeMessageLength + 1;
    context.calls.clear();
    dispatcher->receive(oversized);
    settle();
    EXPECT_EQ(context.calls, QStringList{QStringLiteral("appLog:Refused oversized callNative message|length=1048577")});

    // From a foreign frame it is just a foreign frame's message.
    scheduler.advance(CallNativeDispatcher::refusalRecordInterval);
    // The origin is checked before the length, so the oversized message leaves no entry in the
    // application log.
    oversized.frameUrl = QUrl(QStringLiteral("https://evil.test/"));
    context.calls.clear();
    dispatcher->receive(oversized);
    settle();
    EXPECT_TRUE(context.calls.isEmpty());
    EXPECT_EQ(logs(), QStringList{QStringLiteral("webview-tab: Dropping callNative from non-Zelm frame")});
}

TEST_F(CallNativeDispatcherTest, generalActionsReachTheirServices)
{
    struct Case {
        QJsonObject payload;
        // What the recorder is doing when the message arrives. Pause and resume both end in the
        // same toggle, so they must do nothing in the wrong state or they would reverse it.
        BridgeRecorderState recorder;
        QStringList expected;
    };
    const auto idle = BridgeRecorderState::idle;
    const auto recording = BridgeRecorderState::recording;
    const auto paused = BridgeRecorderState::paused;
    const QList<Case> cases = {
        {body({{"action", "getRecordingState"}}), idle, {"repushRecordingState"}},
        {body({{"action", "startRecording"}, {"hidden", "true"}}), idle, {"startHeadlessRecording"}},
        {body({{"action", "startRecording"}, {"hidden", "1"}}), idle, {"startRecordingInPanel"}},
        {body({{"action", "startRecording"}}), idle, {"startRecordingInPanel"}},
        {body({{"action", "pauseRecording"}}), recording, {"togglePause"}},
        {body({{"action", "pauseRecording"}}), paused, {}},
        {body({{"action", "resumeRecording"}}), paused, {"togglePause"}},
        {body({{"action", "resumeRecording"}}), recording, {}},
        {body({{"action", "stopRecording"}}), paused, {"stopAndUpload", "hideTranscriptOverlay"}},
        {body({{"action", "stopRecording"}}), idle, {}},
        {body({{"action", "cancelRecording"}}), recording, {"cancelRecording", "hideTranscriptOverlay"}},
        {body({{"action", "cancelRecording"}}), idle, {}},
        {body({{"action", "sidebarThreads"}, {"showPinned", "true"}}), idle, {"sidebarThreads:action,showPinned"}},
        {body({{"action", "startDictation"}}), idle, {"startDictation"}},
        {body({{"action", "stopDictation"}}), idle, {"stopDictation"}},
        {body({{"action", "cancelDictation"}}), idle, {"cancelDictation"}},
        {body({{"action", "openSpotlight"}}), idle, {"toggleSpotlightPanel"}},
        {body({{"action", "sendNotification"}, {"title", "T"}, {"body", "B"}, {"tag", ""}, {"sessionId", "s1"}}),
         idle,
         {"notify:T|B||s1|<none>"}},
        {body({{"action", "sendNotification"}, {"body", "B"}}), idle, {}},
        {body({{"action", "setBadgeCount"}, {"count", "x"}}), idle, {"badge:x"}},
        {body({{"action", "clearBadge"}}), idle, {"badge:0"}},
        {body({{"action", "openInBrowser"}, {"url", "https://example.com/a?b=1"}}), idle,
         {"open:https://example.com/a?b=1"}},
        {body({{"action", "downloadFile"}, {"url", "https://app.zelm.test/f.pdf"}, {"filename", "r.pdf"}}), idle,
         {"download:https://app.zelm.test/f.pdf|r.pdf"}},
        {body({{"action", "downloadFile"}, {"url", "https://app.zelm.test/f.pdf"}, {"filename", ""}}), idle,
         {"download:https://app.zelm.test/f.pdf|<none>"}},
        // Relative to the sending page, as the page's fetch takes it.
        {body({{"action", "downloadFile"}, {"url", "/files/r.csv?v=1"}, {"filename", "r"}}), idle,
         {"download:" + base + "/files/r.csv?v=1|r"}},
        // What the page made itself: its data, and blobs of its own origin.
        {body({{"action", "downloadFile"}, {"url", "data:text/plain,hello"}, {"filename", "r"}}), idle,
         {"download:data:text/plain,hello|r"}},
        {body({{"action", "downloadFile"}, {"url", "blob:https://app.zelm.test/0b5c"}, {"filename", "r"}}), idle,
         {"download:blob:https://app.zelm.test/0b5c|r"}},
        {body({{"action", "checkFullDiskAccess"}}), idle,
         {"permissions:checkFullDiskAccess", errorReply("checkFullDiskAccess")}},
        {body({{"action", "openFDASettings"}}), idle,
         {"permissions:openFDASettings", "script:window.__nativeBridgeCallback?.({\"status\":\"opened\"})"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QJsonDocument(c.payload).toJson(QJsonDocument::Compact).toStdString());
        // Set before sending, because the dispatcher decides by the state it finds.
        context.recorder = c.recorder;
        EXPECT_EQ(send(c.payload), c.expected);
    }
}

TEST_F(CallNativeDispatcherTest, missingOrRefusedFieldsFallToThePermissionsErrorReply)
{
    // A known action with an unusable field is treated like an unknown one. For example,
    // setBadgeCount without a count is not dropped: it is offered to the permissions service and
    // answered with "unknown action: setBadgeCount".
    const QList<QJsonObject> cases = {
        body({{"action", "setBadgeCount"}}),
        body({{"action", "updateTitle"}, {"title", ""}}),
        body({{"action", "updateTitle"}}),
        body({{"action", "openInBrowser"}}),
        body({{"action", "openInBrowser"}, {"url", ""}}),
        // Only web pages go to the browser.
        body({{"action", "openInBrowser"}, {"url", "file:///etc/passwd"}}),
        body({{"action", "openInBrowser"}, {"url", "javascript:alert(1)"}}),
        body({{"action", "openInBrowser"}, {"url", "x-custom://open"}}),
        // Downloads never read local files.
        body({{"action", "downloadFile"}, {"url", "file:///home/u/.ssh/id_rsa"}}),
        body({{"action", "downloadFile"}, {"filename", "a"}}),
        // Nor anything another program or the engine would run or fetch.
        body({{"action", "downloadFile"}, {"url", "javascript:alert(1)"}}),
        body({{"action", "downloadFile"}, {"url", "ftp://example.com/f.zip"}}),
        body({{"action", "downloadFile"}, {"url", "x-custom-handler:do-something"}}),
        body({{"action", "downloadFile"}, {"url", "smb://server/share/f"}}),
        body({{"action", "downloadFile"}, {"url", "blob:https://evil.example/0b5c"}}),
        // Only the themes the page offers are stored.
        body({{"action", "setTheme"}, {"theme", "neon"}}),
        body({{"action", "setTheme"}, {"theme", "Dark"}}),
        body({{"action", "setTheme"}}),
        body({{"action", "setTheme"}, {"theme", "bogus"}}),
        body({{"action", "setTheme"}, {"theme", ""}}),
        body({{"action", "downloadFile"}, {"url", ""}}),
        body({{"action", "downloadFile"}, {"url", "http://exa mple.com/"}}),
        body({{"action", "openInBrowser"}, {"url", "http://exa mple.com/"}}),
        // The reply goes to the general callback, never the log callback.
        body({{"action", "fetchAppLogs"}, {"hours", "2"}}),
        body({{"action", "fetchAppLogs"}}),
        body({{"action", "desktopChrome"}, {"red", "1"}}),
        body({{"action", "somethingNew"}}),
    };
    for (const QJsonObject &payload : cases) {
        SCOPED_TRACE(QJsonDocument(payload).toJson(QJsonDocument::Compact).toStdString());
        const QString action = payload.value(QStringLiteral("action")).toString();
        // Both entries matter: the service was asked first, and no other service was reached on
        // the way to the error reply.
        EXPECT_EQ(send(payload), (QStringList{QStringLiteral("permissions:") + action, errorReply(action)}));
    }
}

TEST_F(CallNativeDispatcherTest, replyIsAJsonLiteralAndGoesToTheSenderOnly)
{
    // The action name is echoed in the reply, so it carries what could end a string, a call, a
    // line or a script element. U+2028 counted as a line end inside JavaScript strings before
    // ES2019.
    QJsonObject payload = body({{"action", "x');alert(1);//\u2028\"</script>"}});
    const QStringList calls = send(payload);
    ASSERT_EQ(calls.size(), 2);
    const QString script = calls[1];
    ASSERT_TRUE(script.startsWith(QStringLiteral("script:window.__nativeBridgeCallback?.(")));
    // The prefix with its opening bracket is 39 characters long; taking 40 off the length drops
    // the closing bracket as well and leaves just the JSON.
    const QString json = script.mid(39, script.size() - 40);
    // The separator must be escaped in the script, yet parsing has to give back the exact action,
    // as checked below.
    EXPECT_FALSE(json.contains(QChar(0x2028)));
    const QJsonDocument parsed = QJsonDocument::fromJson(json.toUtf8());
    ASSERT_TRUE(parsed.isObject()) << json.toStdString();
    EXPECT_EQ(parsed.object().value(QStringLiteral("error")).toString(),
              QStringLiteral("unknown action: ") + payload.value(QStringLiteral("action")).toString());

    // A reply whose sender has gone is not sent anywhere.
    auto gone = std::make_unique<QObject>();
    CallNativeMessage m = message(body({{"action", "checkAll"}}));
    m.sender = gone.get();
    context.calls.clear();
    dispatcher->receive(m);
    // Destroyed after receive has returned but before the task runs. The permission check is still
    // made; its reply alone is dropped.
    gone.reset();
    settle();
    EXPECT_EQ(context.calls, QStringList{QStringLiteral("permissions:checkAll")});
}

TEST_F(CallNativeDispatcherTest, titlesApplyOnlyToRealPages)
{
    const QJsonObject zelm = body({{"action", "updateTitle"}, {"title", "Zelm"}});
    const QJsonObject real = body({{"action", "updateTitle"}, {"title", "Budget review"}});
    EXPECT_EQ(send(real), QStringList{QStringLiteral("title:Budget review")});
    // The application's own name is no page title and is skipped silently, unlike an empty title,
    // which gets the error reply.
    EXPECT_TRUE(send(zelm).isEmpty());
    EXPECT_TRUE(send(body({{"action", "updateTitle"}, {"title", "Zelm Assistant"}})).isEmpty());
    context.path = QStringLiteral("/");
    EXPECT_TRUE(send(real).isEmpty());
    context.path = QString();
    EXPECT_TRUE(send(real).isEmpty());
    context.path = QStringLiteral("/chat/2");
    // The path is a real page again, so being no tab is the single reason for the refusal.
    context.tab = false;
    EXPECT_TRUE(send(real).isEmpty());
}

TEST_F(CallNativeDispatcherTest, setThemeStoresAndAppliesTheResolvedAppearance)
{
    // The system's appearance, which matters just for the "system" theme: that choice is stored as
    // "system" but applied as dark.
    context.dark = true;
    const QString darkScript = QStringLiteral(
        "script:    var root = document.documentElement;\n    root.dataset.theme = 'dark';\n"
        "    root.dataset.colorMode = 'dark';\n    root.classList.toggle('dark', true);\n"
        "    root.classList.toggle('light', false);");
    // The order is part of the check: the choice is stored, then the resolved appearance is
    // applied, then the page's root element is updated.
    EXPECT_EQ(send(body({{"action", "setTheme"}, {"theme", "system"}})),
              (QStringList{"appTheme:system", "appearance:dark", darkScript}));
    const QStringList light = send(body({{"action", "setTheme"}, {"theme", "light"}}));
    ASSERT_EQ(light.size(), 3);
    EXPECT_EQ(light[1], QStringLiteral("appearance:light"));
    EXPECT_TRUE(light[2].contains(QStringLiteral("root.classList.toggle('light', true);")));
    context.dark = false;
    // An explicit theme wins over the system, which is light now. value(1) gives an empty string
    // for a short list, so a missing call fails the comparison and does not crash.
    EXPECT_EQ(send(body({{"action", "setTheme"}, {"theme", "dark"}})).value(1), QStringLiteral("appearance:dark"));
    // Without a web view the setting is still stored.
    context.hasView = false;
    EXPECT_EQ(send(body({{"action", "setTheme"}, {"theme", "dark"}})), QStringList{QStringLiteral("appTheme:dark")});
}

TEST_F(CallNativeDispatcherTest, logWindowIsBoundedAndDefaultsToSixHours)
{
    // Text that gives no finite positive number falls back to 6 hours, including 1e400, which
    // overflows a double, and " 5", whose space is not trimmed. Larger windows are cut to 168
    // hours, seven days, and not replaced by the default.
    const QList<std::pair<std::optional<QString>, double>> cases = {
        {std::nullopt, 6.0}, {QStringLiteral("2.5"), 2.5}, {QStringLiteral("abc"), 6.0},
        {QStringLiteral(""), 6.0}, {QStringLiteral("nan"), 6.0}, {QStringLiteral("inf"), 6.0},
        {QStringLiteral("1e400"), 6.0}, {QStringLiteral("0"), 6.0}, {QStringLiteral("-3"), 6.0},
        {QStringLiteral("168"), 168.0}, {QStringLiteral("100000"), 168.0}, {QStringLiteral(" 5"), 6.0},
    };
    for (const auto &[text, hours] : cases) {
        SCOPED_TRACE(text.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(CallNativeDispatcher::logWindowHours(text), hours);
    }
}

TEST_F(CallNativeDispatcherTest, fetchAppLogsAnswersTheLogCallbackWithTheRequestId)
{
    context.calls.clear();
    // Not sent through send, because the collection runs on a worker and a few event rounds may
    // end before it does.
    dispatcher->receive(message(body({{"action", "fetchAppLogs"}, {"requestId", "r-1"}, {"hours", "500"}})));
    ASSERT_TRUE(waitFor([&] { return !context.calls.isEmpty(); }));
    EXPECT_EQ(collectedHours.load(), 168.0);
    const QString prefix = QStringLiteral("script:window.__zelmNativeFetchAppLogsCallback?.(");
    ASSERT_TRUE(context.calls[0].startsWith(prefix));
    const QString json = context.calls[0].mid(prefix.size(), context.calls[0].size() - prefix.size() - 1);
    const QJsonObject reply = QJsonDocument::fromJson(json.toUtf8()).object();
    // QJsonObject returns its keys sorted. All three must be present: the unused error is sent as
    // null and not left out.
    EXPECT_EQ(reply.keys(), (QStringList{"error", "logs", "requestId"}));
    EXPECT_EQ(reply.value(QStringLiteral("requestId")).toString(), QStringLiteral("r-1"));
    EXPECT_EQ(reply.value(QStringLiteral("logs")).toString(), *logsResult.logs);
    EXPECT_TRUE(reply.value(QStringLiteral("error")).isNull());

    // Gone before the logs are collected: no reply, nothing touched.
    logsResult = {std::nullopt, QStringLiteral("journal unavailable")};
    context.calls.clear();
    dispatcher->receive(message(body({{"action", "fetchAppLogs"}, {"requestId", "r-2"}})));
    // Dropped before any event is processed, so a reply has no dispatcher left to pass through.
    dispatcher.reset();
    // The collection ends on its worker and hops back; the hop is handled.
    ASSERT_TRUE(workerPool().waitForDone(5000));
    // Delivers what the worker posted to this thread, so the check below would catch a reply that
    // is merely late.
    QCoreApplication::sendPostedEvents();
    settle(20);
    EXPECT_TRUE(context.calls.isEmpty());
}

TEST_F(CallNativeDispatcherTest, signOutIsHonouredFromEveryTab)
{
    // The same outcome is expected with the desktop shell flag off and on, so the action must not
    // depend on it.
    for (bool desktop : {false, true}) {
        context.desktopShell = desktop;
        EXPECT_EQ(send(body({{"action", "signOut"}})), QStringList{QStringLiteral("signOutRequested")});
    }
}

TEST_F(CallNativeDispatcherTest, tasksDoNothingOnceTheDispatcherIsGone)
{
    context.calls.clear();
    dispatcher->receive(message(body({{"action", "clearBadge"}})));
    dispatcher->receive(message(body({{"action", "checkAll"}})));
    // receive only queues the work, and no events have run yet, so both tasks are still pending
    // here: one for a general action, one for the permissions service. Neither may touch the tab
    // afterwards.
    dispatcher.reset();
    settle();
    EXPECT_TRUE(context.calls.isEmpty());
}

} // namespace
} // namespace zelm::webview
