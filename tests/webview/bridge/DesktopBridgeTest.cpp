// The desktop-shell branch of "callNative": its conditions, the chrome
// message's limits, and the startup reveal and voice-card checks that read
// the document ID back from the page before acting.
#include "FakeBridgeContext.h"
#include "VirtualScheduler.h"

#include "core/NotificationCenter.h"
#include "webview/bridge/CallNativeDispatcher.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace zelm::webview {
namespace {

using test::FakeBridgeContext;

// The harness builds both the dispatcher's WebAppOrigin and the frame URL of its messages from
// this one address, so the frames in these tests are on the app's own origin.
const QString bridgeBase = QStringLiteral("https://app.zelm.test");
// Bare lower-case UUIDs, without braces. `docA` is the document that reports name by default;
// `docB` stands for a different document when the read-back must not match.
const QString docA = QStringLiteral("6f1c2c1e-9a51-4c1b-8f3e-2b8f0f7e4a10");
const QString docB = QStringLiteral("0b7d8f53-1f0e-4f1b-a0b6-6a3c8d1e2f90");
const QString callA = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString callB = QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
// `presence()` sends this as `presenceId` and `card()` puts it into the expected record. Both must
// use the same value, or the stored card would not compare equal to the expected one.
const QString lease = QStringLiteral("99999999-8888-4777-8666-555555555555");

using Fields = QList<std::pair<QString, QString>>;

// Builds a message body in which every value is a string, numbers and booleans included. If a key
// appears twice the later entry wins, because `insert` replaces.
QJsonObject body(const QString &action, const Fields &fields = {})
{
    QJsonObject out{{QStringLiteral("action"), action}};
    for (const auto &[key, value] : fields)
        out.insert(key, value);
    return out;
}

// Runs messages through a real dispatcher against a fake tab. The dispatcher works on `context`
// itself, not on a copy, so a test changes a field between two messages and the next one sees it.
// The objects handed to the dispatcher are declared before it and therefore outlive it.
class DesktopBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake starts without the desktop shell. This must be set or the messages would take
        // the general branch instead of the one tested here.
        context.desktopShell = true;
        dispatcher = std::make_unique<CallNativeDispatcher>(context, WebAppOrigin(bridgeBase), notifications, scheduler,
                                                            [](double) { return telemetry::AppLogsResult{}; });
    }
    void TearDown() override
    {
        // The dispatcher goes first, while the context it refers to is still alive. Pumping events
        // afterwards lets a read-back that is still waiting on its timer run out now and not after
        // the fixture's members are gone.
        dispatcher.reset();
        settle();
    }

    // The fake answers a read-back from a zero timer, so a check resumes only when the event loop
    // runs. Several passes are made because resumed code may post more work; each pass is limited
    // to 10 ms, so a busy queue cannot hang the test.
    static void settle()
    {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // Delivers one message and returns what the tab was asked to do because of it. The record is
    // cleared first and events are pumped before it is read, so the result covers this message
    // alone, including whatever follows an asynchronous read-back. State fields are not reset:
    // they carry over from one call to the next.
    QStringList send(const QJsonObject &payload, bool mainFrame = true, QObject *sender = nullptr)
    {
        context.calls.clear();
        CallNativeMessage m;
        m.handlerName = QStringLiteral("callNative");
        m.frameUrl = QUrl(bridgeBase + QStringLiteral("/desktop"));
        m.isMainFrame = mainFrame;
        m.body = payload;
        // A null `sender` means the tab's own view, so a test that wants a foreign sender must
        // pass an object of its own.
        m.sender = sender ? sender : &context.view;
        dispatcher->receive(m);
        settle();
        return context.calls;
    }

    QJsonObject presence(const QString &call, bool present, const QString &document = docA)
    {
        return body(QStringLiteral("desktopVoiceCardPresence"),
                    {{"callId", call}, {"documentID", document}, {"presenceId", lease},
                     {"present", present ? "true" : "false"}});
    }

    // The record expected for a report about `call` from `docA`. It takes the document generation
    // at the time of the call, so build it before raising `documentGeneration` if it should
    // describe the earlier document.
    CardPresence card(const QString &call) const
    {
        return CardPresence{QUuid::fromString(call), QUuid::fromString(docA), QUuid::fromString(lease),
                            context.documentGeneration};
    }

    FakeBridgeContext context;
    VirtualScheduler scheduler;
    NotificationCenter notifications;
    std::unique_ptr<CallNativeDispatcher> dispatcher;
};

TEST_F(DesktopBridgeTest, actionsRunOnlyWhenTheirConditionsHold)
{
    // One action, the calls it must cause when nothing stands in its way, and the conditions to
    // break one at a time. The codes get their meaning only in the loop below; a condition missing
    // from a row is simply not tested for that action.
    struct Case {
        QJsonObject payload;
        QStringList whenAllHold;
        // Conditions whose failure alone must drop the message.
        QStringList dropsWithout;
    };
    // Expected texts are those the fake records. The avatar row ends in "|" because the message
    // carries no accent, so the part after the bar is empty.
    const QList<Case> cases = {
        {body("desktopReloadIntent", {{"documentID", "d"}, {"reason", "r"}}), {"webIntent:d|r"}, {"W"}},
        {body("desktopRequestReload", {{"documentID", "d"}, {"reason", "deployment_update"}}),
         {"deploymentReload:d"}, {"W", "T"}},
        {body("desktopLaunchAvatar", {{"url", "https://img.test/a.png"}}), {"avatar:https://img.test/a.png|"},
         {"W", "T", "A", "Y", "S"}},
        {body("desktopSearchMainReady"), {"prewarmSearch", "requestSearchContext"}, {"W", "T", "A", "R", "S"}},
        {body("desktopSearchContext", {{"context", "{}"}}), {"searchContext:{}"}, {"W", "T", "A", "R", "S"}},
        {body("desktopSearchResult", {{"result", "[1]"}}), {"searchResult:[1]"}, {"W", "T", "A", "R", "S"}},
        {body("desktopWindowReady"), {"windowState:force"}, {"frame", "view"}},
        {body("desktopBack"), {"back"}, {"T", "frame"}},
        {body("desktopForward"), {"forward"}, {"T"}},
        {body("desktopRecordingRecovery", {{"x", "4"}}), {"recoveryMenu:4"}, {"W", "T", "A", "R", "S"}},
        {body("desktopControls"), {"settings"}, {"W", "T", "A", "S"}},
        {body("desktopVoiceMute", {{"muted", "true"}}), {"voiceMain:desktopVoiceMute"}, {"W", "T", "A", "R", "S"}},
    };
    // An object that is not the tab's web view, used as the sender for "W".
    QObject stranger;
    for (const Case &c : cases) {
        SCOPED_TRACE(QJsonDocument(c.payload).toJson(QJsonDocument::Compact).toStdString());
        // The fake starts with this false, which alone would drop the avatar message.
        context.startupReady = true;
        EXPECT_EQ(send(c.payload), c.whenAllHold);
        for (const QString &condition : c.dropsWithout) {
            SCOPED_TRACE(condition.toStdString());
            QObject *sender = condition == QStringLiteral("W") ? &stranger : nullptr;
            // Each of these lines makes its field false only for its own code and true for the
            // others, so exactly one condition fails per pass. With "A", for instance, `active` is
            // false while tab, startup, reuse, sign-in and view all hold. "W" and "frame" leave
            // the fields true and act through the arguments of `send`.
            context.tab = condition != QStringLiteral("T");
            context.active = condition != QStringLiteral("A");
            context.startupReady = condition != QStringLiteral("Y");
            context.reuse = condition != QStringLiteral("R");
            context.signedIn = condition != QStringLiteral("S");
            // With "view" the sender is still `&context.view`, but `webView()` now returns null,
            // so the two no longer match.
            context.hasView = condition != QStringLiteral("view");
            // Without its tab a tab has no desktop shell either; keep the
            // branch for the check.
            const bool keepShell = condition == QStringLiteral("T");
            if (keepShell) {
                // `usesDesktopShell` is false once the tab is gone: the
                // message then reaches the general branch's error reply.
                EXPECT_FALSE(send(c.payload, true, sender).contains(c.whenAllHold.value(0)));
            } else {
                EXPECT_TRUE(send(c.payload, condition != QStringLiteral("frame"), sender).isEmpty());
            }
            // Puts everything back so that the next row's first `send` again runs with all
            // conditions met.
            context.tab = context.active = context.reuse = context.signedIn = context.hasView = true;
            context.startupReady = true;
        }
    }
}

TEST_F(DesktopBridgeTest, malformedDesktopMessagesAreDroppedSilently)
{
    // With startup ready, the avatar message below can only be dropped for its missing `url`, not
    // for its timing.
    context.startupReady = true;
    // The braced ID matters: QUuid parses that form too, so a successful parse alone is not enough
    // to accept it. The quoted one matters because the ID later becomes part of a script run in
    // the page.
    const QList<QJsonObject> cases = {
        body("desktopRequestReload", {{"documentID", "d"}, {"reason", "bundle_age"}}),
        body("desktopReloadIntent", {{"documentID", "d"}}),
        body("desktopLaunchAvatar"),
        body("desktopSearchContext"),
        body("desktopVoiceNavigate"),
        body("desktopUnknown"),
        body("desktopStartupReady", {{"documentID", "not-a-uuid"}}),
        body("desktopStartupReady", {{"documentID", "{" + docA + "}"}}),
        body("desktopStartupReady", {{"documentID", docA + "'); alert(1); ('"}}),
        body("desktopVoiceCardPresence",
             {{"callId", callA}, {"documentID", docA}, {"presenceId", lease}, {"present", "yes"}}),
    };
    for (const QJsonObject &payload : cases) {
        SCOPED_TRACE(QJsonDocument(payload).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_TRUE(send(payload).isEmpty());
    }
    // The report with "yes" has valid IDs, so it shows that `present` is checked before a pending
    // card is stored or a sequence number is taken.
    EXPECT_FALSE(context.pending);
    EXPECT_EQ(context.sequence, 0);
}

TEST_F(DesktopBridgeTest, openQuickLaunchOnTheDesktopShellNeedsTheActiveMainFrameTab)
{
    // On the desktop shell this action opens the search panel; the fake would record the quick
    // launch panel under another text.
    EXPECT_EQ(send(body("openSpotlight")), QStringList{QStringLiteral("toggleDesktopSearchPanel")});
    context.active = false;
    EXPECT_TRUE(send(body("openSpotlight")).isEmpty());
    context.active = true;
    EXPECT_TRUE(send(body("openSpotlight"), false).isEmpty());
    // `active` is true again and the frame is the main one, so here the missing reuse of
    // authenticated tabs is the only reason for the drop.
    context.reuse = false;
    EXPECT_TRUE(send(body("openSpotlight")).isEmpty());
}

TEST_F(DesktopBridgeTest, chromeLimitsAndColours)
{
    context.bounds = QSizeF(800, 600);
    const QString oneRegion = QStringLiteral(R"([{"x":10,"y":0,"width":100,"height":40}])");
    QJsonObject chrome = body("desktopChrome", {{"red", "1"}, {"green", "0.5"}, {"blue", "0"}, {"regions", "[]"}});

    // Calls the parser directly, without the dispatcher, so that a refusal can be told apart from
    // a message dropped for the tab's state.
    auto parse = [&](const QJsonObject &payload) {
        BridgeBody fields;
        for (auto it = payload.begin(); it != payload.end(); ++it)
            fields.insert(it.key(), it.value().toString());
        return parseDesktopChrome(fields, context.bounds);
    };
    // Returns a changed copy of the valid message and leaves `chrome` as it was, so each case
    // differs from a good message only in the fields it names.
    auto with = [&](Fields changes) {
        QJsonObject out = chrome;
        for (const auto &[key, value] : changes)
            out.insert(key, value);
        return out;
    };
    auto regionsOf = [](int count, const QString &region) {
        QStringList parts;
        for (int i = 0; i < count; ++i)
            parts << region;
        return QStringLiteral("[") + parts.join(',') + QStringLiteral("]");
    };
    const QString valid = QStringLiteral(R"({"x":1,"y":1,"width":2,"height":2})");

    const auto plain = parse(chrome);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->dragRegions.isEmpty());
    EXPECT_FALSE(plain->glass);
    EXPECT_EQ(plain->windowColor, QColor::fromRgbF(1, 0.5f, 0));
    // No content colour was sent, so the window colour serves for both.
    EXPECT_EQ(plain->contentColor, plain->windowColor);

    // Refused as a whole.
    const QString padded = QStringLiteral("[") + QString(4093, ' ') + QStringLiteral("]");
    // A single bad region spoils the whole message, even after a good one. The padded text shows
    // the length limit: 4093 spaces and two brackets make 4095 bytes, and one more space makes
    // 4096, which is refused. A negative origin is refused too, while a region beyond the far edge
    // is only left out, as shown further down.
    const QList<QJsonObject> refused = {
        with({{"red", "1.5"}}), with({{"green", "-0.1"}}), with({{"blue", "nan"}}), with({{"blue", ""}}),
        with({{"red", "inf"}}), with({{"regions", regionsOf(33, valid)}}),
        with({{"regions", R"([{"x":0,"y":0,"width":-1,"height":2}])"}}),
        with({{"regions", R"([{"x":0,"y":0,"width":"1","height":2}])"}}),
        with({{"regions", R"([{"x":0,"y":0,"width":1}])"}}), with({{"regions", "{}"}}),
        with({{"regions", "[oops"}}), with({{"regions", QString(padded).insert(1, ' ')}}),
        with({{"regions", R"([{"x":0,"y":-0.5,"width":1,"height":2}])"}}),
        with({{"regions", R"([{"x":1,"y":1,"width":1,"height":null}])"}}),
        with({{"regions", R"([{"x":1,"y":1,"width":1,"height":1},7])"}}),
        with({{"regions", R"([{"x":1,"y":1,"width":1,"height":1},{"x":-1,"y":0,"width":5,"height":5}])"}}),
        with({{"regions", R"([{"x":1e308,"y":0,"width":1e308,"height":5}])"}})}; // the far edge overflows
    for (const QJsonObject &payload : refused) {
        // Shortened because the padded case would otherwise put 4 KB of blanks into the failure
        // message.
        SCOPED_TRACE(QJsonDocument(payload).toJson(QJsonDocument::Compact).left(200).toStdString());
        EXPECT_FALSE(parse(payload));
    }
    // An absent `regions` is refused, although an empty list "[]" is accepted.
    QJsonObject noRegions = chrome;
    noRegions.remove(QStringLiteral("regions"));
    EXPECT_FALSE(parse(noRegions));

    // At the limits: 4095 bytes and 32 regions are taken.
    ASSERT_EQ(padded.toUtf8().size(), 4095);
    EXPECT_TRUE(parse(with({{"regions", padded}})));
    const auto thirtyTwo = parse(with({{"regions", regionsOf(32, valid)}}));
    ASSERT_TRUE(thirtyTwo);
    EXPECT_EQ(thirtyTwo->dragRegions.size(), 32);

    // Clipped to the view; wholly outside left out; order kept.
    const auto clipped = parse(with(
        {{"regions", R"([{"x":700,"y":10,"width":200,"height":20},{"x":900,"y":0,"width":5,"height":5},)"
                     R"({"x":0,"y":0,"width":50,"height":30}])"}}));
    ASSERT_TRUE(clipped);
    // The first region runs from 700 to 900 and is cut at the view's width of 800, leaving 100.
    // The second starts at 900 and disappears, so the third follows directly.
    EXPECT_EQ(clipped->dragRegions, (QList<QRectF>{QRectF(700, 10, 100, 20), QRectF(0, 0, 50, 30)}));
    // Other keys are ignored; a region with no width or height is left out.
    const auto sized = parse(with({{"regions", R"([{"x":5,"y":5,"width":0,"height":10,"extra":"x"},)"
                                               R"({"x":5,"y":5,"width":10,"height":0},)"
                                               R"({"x":0,"y":0,"width":800,"height":600,"z":1}])"}}));
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->dragRegions, (QList<QRectF>{QRectF(0, 0, 800, 600)}));

    // Toolbar centre: only 16...32, never a reason to drop.
    for (const auto &[text, expected] : QList<std::pair<QString, std::optional<double>>>{
             {"15.9", std::nullopt}, {"32.1", std::nullopt}, {"16", 16.0}, {"32", 32.0}, {"x", std::nullopt}}) {
        // Both ends of the range count: 16 and 32 are kept, while 15.9 and 32.1 only lose the
        // centre and the rest of the update still applies.
        const auto update = parse(with({{"toolbarCenterY", text}, {"regions", oneRegion}}));
        ASSERT_TRUE(update);
        EXPECT_EQ(update->toolbarCenterY, expected) << text.toStdString();
    }

    // Glass clears both; content colour falls back to the window colour.
    const auto glass = parse(with({{"glass", "true"}}));
    ASSERT_TRUE(glass);
    EXPECT_TRUE(glass->glass);
    EXPECT_EQ(glass->windowColor.alpha(), 0);
    EXPECT_EQ(glass->contentColor.alpha(), 0);
    EXPECT_FALSE(parse(with({{"glass", "false"}}))->glass);
    // A content colour out of range is treated as not sent, unlike a window colour out of range,
    // which refuses the whole message.
    EXPECT_EQ(parse(with({{"contentRed", "2"}, {"contentGreen", "0"}, {"contentBlue", "0"}}))->contentColor,
              plain->windowColor);
    EXPECT_EQ(parse(with({{"contentRed", "0"}, {"contentGreen", "0"}, {"contentBlue", "1"}}))->contentColor,
              QColor::fromRgbF(0, 0, 1));

    // Through the dispatcher: applied for the active tab, not otherwise.
    EXPECT_EQ(send(chrome), QStringList{QStringLiteral("chrome")});
    context.active = false;
    EXPECT_TRUE(send(chrome).isEmpty());
    context.active = true;
    EXPECT_TRUE(send(chrome, false).isEmpty());
    EXPECT_TRUE(send(with({{"red", "1.5"}})).isEmpty());
}

TEST_F(DesktopBridgeTest, startupRevealNeedsTheSameDocumentAndSession)
{
    const QJsonObject ready = body("desktopStartupReady", {{"documentID", docA}});
    const QString readBack = QStringLiteral("evaluate:window.__zelmDesktopStartupDocumentID");

    // The page still shows that document: reveal, script, panel calls.
    context.readBack = docA;
    // A value other than the default shows that the tab's own session generation is what reaches
    // `recordDesktopPresentation`.
    context.sessionGeneration = 7;
    const QStringList calls = send(ready);
    // Must stop the test on a mismatch, since the lines below index into the list.
    ASSERT_EQ(calls.size(), 7) << calls.join('\n').toStdString();
    EXPECT_EQ(calls[0], readBack);
    EXPECT_EQ(calls[1], QStringLiteral("reveal"));
    EXPECT_EQ(calls[2], QStringLiteral("voiceDocumentChanged"));
    EXPECT_EQ(calls[3], QStringLiteral("recordDesktopPresentation:7"));
    // The script compares the ID once more inside the page, so a document that replaced this one
    // after the read-back is not marked as revealed.
    EXPECT_EQ(calls[4], QStringLiteral("script:if (window.__zelmDesktopStartupDocumentID === \"") + docA
                            + QStringLiteral("\") { window.__zelmDesktopStartupRevealed = true; "
                                             "document.dispatchEvent(new Event('zelm:desktop-startup-revealed')); }"));
    EXPECT_EQ(calls.mid(5), (QStringList{"prewarmSearch", "requestSearchContext"}));

    // Each of these stops it after the read-back.
    struct Case {
        // `answer` is what the page returns; `during` changes the tab while the check is still
        // waiting for it.
        const char *name;
        std::optional<QVariant> answer;
        std::function<void()> during;
    };
    // The first three fail on the answer itself. The last three return the right ID, so only
    // comparing the tab's state after the wait with the state before it can stop them. The
    // counters need no reset between cases, as it only matters that they change during the wait.
    const QList<Case> stops = {
        {"an earlier load's ID", QVariant(docB), {}},
        {"evaluation error", std::nullopt, {}},
        {"not a string", QVariant(42), {}},
        {"new document meanwhile", QVariant(docA), [this] { ++context.documentGeneration; }},
        {"web session reset meanwhile", QVariant(docA), [this] { ++context.sessionGeneration; }},
        {"signed out meanwhile", QVariant(docA), [this] { context.signedIn = false; }},
    };
    for (const Case &c : stops) {
        SCOPED_TRACE(c.name);
        // The successful reveal above left this true, and the fake never clears it by itself.
        context.startupReady = false;
        context.signedIn = true;
        context.readBack = c.answer;
        context.duringReadBack = c.during;
        EXPECT_EQ(send(ready), QStringList{readBack});
        EXPECT_FALSE(context.startupReady);
    }
    context.duringReadBack = {};
    context.committed = false;
    EXPECT_TRUE(send(ready).isEmpty());
}

TEST_F(DesktopBridgeTest, voiceCardPresenceHandOver)
{
    context.readBack = docA;
    // A present report for a new card withdraws the confirmed one at once.
    context.confirmed = card(callB);
    context.readBack = docB; // the check will fail...
    // The order matters: the old card is withdrawn before the page is asked, so it does not stay
    // up while the check is waiting.
    EXPECT_EQ(send(presence(callA, true)),
              (QStringList{"voiceDocumentChanged", "evaluate:window.__zelmDesktopStartupDocumentID"}));
    EXPECT_FALSE(context.confirmed); // ...but the withdrawal stays
    // A failed check leaves the new card pending; only the confirmation is missing.
    EXPECT_EQ(context.pending, card(callA));
    EXPECT_EQ(context.sequence, 1);

    // Two reports in quick succession: only the newer reaches the panel.
    context.readBack = docA;
    // `send` cannot be used here: it pumps events after each message, so the first check would be
    // over before the second report came in. Both are received before the event loop runs, which
    // leaves the first check still waiting when the second supersedes it.
    context.calls.clear();
    CallNativeMessage m;
    m.handlerName = QStringLiteral("callNative");
    m.frameUrl = QUrl(bridgeBase);
    m.sender = &context.view;
    m.body = presence(callA, true);
    dispatcher->receive(m);
    m.body = presence(callA, false);
    dispatcher->receive(m);
    settle();
    // Filtered to the panel's calls, because read-backs land in the same record.
    EXPECT_EQ(context.calls.filter(QStringLiteral("voiceCard")),
              QStringList{QStringLiteral("voiceCard:") + callA + QStringLiteral(":absent")});
    EXPECT_FALSE(context.pending);

    // Absent reports: for a different pending card dropped; for the pending
    // card accepted; for a card neither pending nor confirmed dropped.
    context.pending = card(callB);
    context.confirmed.reset();
    // Of the three reports that follow, only the one for the pending card is accepted, so the
    // sequence must rise by exactly one: a dropped report uses no number and cannot supersede a
    // check under way.
    const qint64 before = context.sequence;
    EXPECT_TRUE(send(presence(callA, false)).isEmpty());
    EXPECT_EQ(context.pending, card(callB));
    EXPECT_EQ(send(presence(callB, false)).filter(QStringLiteral("voiceCard")),
              QStringList{QStringLiteral("voiceCard:") + callB + QStringLiteral(":absent")});
    EXPECT_FALSE(context.pending);
    EXPECT_TRUE(send(presence(callA, false)).isEmpty());
    EXPECT_EQ(context.sequence, before + 1);
    // With nothing pending, a match with the confirmed card is enough for an absent report to
    // pass.
    context.confirmed = card(callA);
    EXPECT_EQ(send(presence(callA, false)).filter(QStringLiteral("voiceCard")).size(), 1);

    // A new document during the read-back ends the check.
    context.confirmed.reset();
    // The page still answers `docA`, so the ID matches and only the raised generation can end the
    // check.
    context.duringReadBack = [this] { ++context.documentGeneration; };
    EXPECT_TRUE(send(presence(callA, true)).filter(QStringLiteral("voiceCard")).isEmpty());
}

} // namespace
} // namespace zelm::webview
