// The search page's actions as a table: which bodies run which effects,
// with which preconditions and arguments; and which messages are trusted.
#include "searchpanel/SearchBridge.h"
#include "searchpanel/SearchPageOrigin.h"

#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

namespace zelm::searchpanel {
namespace {

using webview::BridgeBody;
using webview::BridgeRecorderState;

// Records every effect as one line.
class RecordingTarget : public SearchBridgeTarget {
public:
    // Everything is permitted to begin with, so a test switches off just the precondition it is
    // about. The flags are public because the case loop sets them directly before it dispatches.
    bool visible = true;
    bool panel = true;
    bool view = true;
    bool ready = true;
    bool files = true;
    BridgeRecorderState recorder = BridgeRecorderState::idle;
    // Effects are appended in the order they happen, so comparing the whole list catches a missing
    // call, an extra one and a swapped pair alike.
    QStringList calls;

    // The getters answer the dispatcher's questions straight from the fields and leave the calls
    // list alone, so asking about a precondition can't upset an expected list.
    bool isVisible() const override { return visible; }
    bool panelExists() const override { return panel; }
    bool webViewExists() const override { return view; }
    bool isReady() const override { return ready; }
    bool filesReady() const override { return files; }
    BridgeRecorderState recorderState() const override { return recorder; }

    // An entry is a short tag, then the arguments, joined by single spaces. The expected lists in
    // the case table have to spell it in exactly this form.
    void recordWebIntent(const QString &d, const QString &r) override { calls << "intentLog " + d + " " + r; }
    void requestDeploymentReload(const QString &d) override { calls << "reload " + d; }
    // The voice actions all arrive through this one method, so the action name is recorded to tell
    // them apart.
    void voiceMessage(const BridgeBody &b) override { calls << "voice " + b.value("action"); }
    void pageReady() override { calls << "ready"; }
    void hide() override { calls << "hide"; }
    void requestContext() override { calls << "context"; }
    void fileConsumed(const QString &d, const QString &i) override { calls << "consumed " + d + " " + i; }
    void pageFilesReady() override { calls << "filesReady"; }
    // Recording x shows that the body's other fields reach the target along with the action: a
    // body with x set to "4" gives "recovery 4".
    void showRecordingRecoveryMenu(const BridgeBody &b) override { calls << "recovery " + b.value("x"); }
    void showTranscriptOverlay() override { calls << "transcript"; }
    void openSettings() override { calls << "settings"; }
    void checkForUpdates() override { calls << "updates"; }
    void forwardIntent(const QString &j) override { calls << "forward " + j; }
    void navigate(const QString &p) override { calls << "navigate " + p; }
    // The page sends the height as text and the dispatcher hands over a double. The default number
    // format turns 420.0 back into "420", so expected entries carry no decimals.
    void setHeight(double h) override { calls << "height " + QString::number(h); }
    void recorderCommand(const QString &c) override { calls << "recorder " + c; }
    void repushRecordingState() override { calls << "recordingState"; }
    void capture(platform::CaptureMode m) override
    {
        // Any mode other than fullScreen is written down as a selection.
        calls << (m == platform::CaptureMode::fullScreen ? "capture full" : "capture selection");
    }
    // Keeping just the length means a failing clipboard case prints a number instead of 65,536
    // letters.
    void writeClipboard(const QString &t) override { calls << "clipboard " + QString::number(t.size()); }
    void openExternal(const QUrl &u) override { calls << "open " + u.toString(); }
    void setTheme(const QString &t) override { calls << "theme " + t; }
};

// Rows are filled by position, so a row that sets a late field must also write out the ones before
// it: "consumed before ready" passes true and R::idle only to reach ready. The defaults match
// those of RecordingTarget, so a row that stops after its expected list runs with everything
// permitted.
struct Case {
    const char *label;
    BridgeBody body;
    QStringList expected;
    bool visible = true;
    BridgeRecorderState recorder = BridgeRecorderState::idle;
    // Sets both isReady and filesReady on the target, so a row can't tell which of the two held an
    // action back.
    bool ready = true;
    bool view = true;
    bool panel = true;
};

// Builds a body from braced pairs. Keys and values are all text, numbers included, which is why
// the cases write a height as "420".
BridgeBody body(std::initializer_list<std::pair<QString, QString>> fields)
{
    BridgeBody out;
    for (const auto &[key, value] : fields)
        out.insert(key, value);
    return out;
}

// The count changes as soon as an action is added or removed, and the first and last names pin the
// ends of the order. The case table in the next test has a row that succeeds for each of the 29,
// so a new action needs a row there as well as a new count here.
TEST(SearchBridge, TheTableHasTwentyNineActions)
{
    EXPECT_EQ(SearchBridge::actionNames().size(), 29);
    EXPECT_EQ(SearchBridge::actionNames().front(), QStringLiteral("desktopReloadIntent"));
    EXPECT_EQ(SearchBridge::actionNames().back(), QStringLiteral("setTheme"));
}

// Bodies go straight to dispatch here, with no message, frame or origin involved; whether a
// message is let in at all is tested separately through accept.
TEST(SearchBridge, EachActionRunsItsEffectOnlyWithItsArgumentsAndPreconditions)
{
    using R = BridgeRecorderState;
    // This text and the next sit on either side of the clipboard limit: 65,536 characters are
    // written, one more is refused and nothing is recorded.
    const QString longText(65'537, QLatin1Char('a'));
    const QString fitText(65'536, QLatin1Char('a'));
    // The prefix has 20 characters, so the address comes to 8,220. Its scheme and host are the
    // same kind that the accepted https row uses, which leaves the length as the reason for
    // refusal.
    const QString longUrl = QStringLiteral("https://example.com/") + QString(8'200, QLatin1Char('a'));
    // An empty expected list means the action must be refused. Where two effects are listed their
    // order counts: the panel hides before a capture, the settings, the transcript or a link
    // opens. Pause and resume both send togglePause, so the recorder state has to decide: pausing
    // runs while recording, resuming while paused, and the reverse pairs do nothing. Stop still
    // runs when idle, but cancel doesn't. The heights "inf" and "nan" have rows of their own
    // because Qt's text-to-double conversion accepts both, so a successful parse alone would let
    // them through.
    const std::vector<Case> cases{
        {"reload intent", body({{"action", "desktopReloadIntent"}, {"documentID", "d"}, {"reason", "r"}}), {"intentLog d r"}},
        {"reload intent without reason", body({{"action", "desktopReloadIntent"}, {"documentID", "d"}}), {}},
        {"reload deployment", body({{"action", "desktopRequestReload"}, {"documentID", "d"}, {"reason", "deployment_update"}}), {"reload d"}},
        {"reload bundle age", body({{"action", "desktopRequestReload"}, {"documentID", "d"}, {"reason", "bundle_age"}}), {}},
        {"reload without view", body({{"action", "desktopRequestReload"}, {"documentID", "d"}, {"reason", "deployment_update"}}), {}, true, R::idle, true, false},
        {"voice open hidden", body({{"action", "desktopVoiceOpen"}}), {"voice desktopVoiceOpen"}, false},
        {"voice state", body({{"action", "desktopVoiceRequestState"}}), {"voice desktopVoiceRequestState"}},
        {"voice mute", body({{"action", "desktopVoiceMute"}}), {"voice desktopVoiceMute"}},
        {"voice end", body({{"action", "desktopVoiceEnd"}}), {"voice desktopVoiceEnd"}, false},
        {"voice retry is not ours", body({{"action", "desktopVoiceRetry"}}), {}},
        {"ready", body({{"action", "desktopSearchReady"}}), {"ready"}, false},
        {"close", body({{"action", "desktopSearchClose"}}), {"hide"}},
        {"context", body({{"action", "desktopSearchRequestContext"}}), {"context"}, false},
        {"consumed", body({{"action", "desktopFileConsumed"}, {"document", "3"}, {"id", "ID"}}), {"consumed 3 ID"}},
        {"consumed before ready", body({{"action", "desktopFileConsumed"}, {"document", "3"}, {"id", "ID"}}), {}, true, R::idle, false},
        {"files ready", body({{"action", "desktopFilesReady"}}), {"filesReady"}, false},
        {"recovery", body({{"action", "desktopRecordingRecovery"}, {"x", "4"}}), {"recovery 4"}},
        {"recovery hidden", body({{"action", "desktopRecordingRecovery"}, {"x", "4"}}), {}, false},
        {"transcript recording", body({{"action", "desktopRecordingTranscript"}}), {"hide", "transcript"}, true, R::recording},
        {"transcript idle", body({{"action", "desktopRecordingTranscript"}}), {}},
        {"settings", body({{"action", "desktopOpenSettings"}}), {"hide", "settings"}},
        {"settings hidden", body({{"action", "desktopOpenSettings"}}), {}, false},
        {"updates", body({{"action", "desktopCheckForUpdates"}}), {"updates"}},
        {"intent", body({{"action", "desktopSearchIntent"}, {"intent", "{}"}}), {"forward {}"}, false},
        {"intent missing", body({{"action", "desktopSearchIntent"}}), {}},
        {"navigate", body({{"action", "desktopSearchNavigate"}, {"path", "/a"}}), {"navigate /a"}},
        {"navigate missing", body({{"action", "desktopSearchNavigate"}}), {}},
        {"height hidden", body({{"action", "desktopSearchHeight"}, {"height", "420"}}), {"height 420"}, false},
        {"height no panel", body({{"action", "desktopSearchHeight"}, {"height", "420"}}), {}, true, R::idle, true, true, false},
        {"height abc", body({{"action", "desktopSearchHeight"}, {"height", "abc"}}), {}},
        {"height inf", body({{"action", "desktopSearchHeight"}, {"height", "inf"}}), {}},
        {"height nan", body({{"action", "desktopSearchHeight"}, {"height", "nan"}}), {}},
        {"height missing", body({{"action", "desktopSearchHeight"}}), {}},
        {"start recording", body({{"action", "startRecording"}}), {"recorder startRecording"}},
        {"start recording hidden", body({{"action", "startRecording"}}), {}, false},
        {"recording state hidden", body({{"action", "getRecordingState"}}), {"recordingState"}, false},
        {"pause while recording", body({{"action", "pauseRecording"}}), {"recorder togglePause"}, true, R::recording},
        {"pause while paused", body({{"action", "pauseRecording"}}), {}, true, R::paused},
        {"resume while paused", body({{"action", "resumeRecording"}}), {"recorder togglePause"}, true, R::paused},
        {"resume while recording", body({{"action", "resumeRecording"}}), {}, true, R::recording},
        {"stop while idle", body({{"action", "stopRecording"}}), {"recorder stopAndUpload", "recorder hideTranscriptOverlay"}},
        {"cancel while idle", body({{"action", "cancelRecording"}}), {}},
        {"cancel while paused", body({{"action", "cancelRecording"}}), {"recorder cancelRecording", "recorder hideTranscriptOverlay"}, true, R::paused},
        {"capture full", body({{"action", "captureFullScreen"}}), {"hide", "capture full"}},
        {"capture selection", body({{"action", "captureSelection"}}), {"hide", "capture selection"}},
        {"capture hidden", body({{"action", "captureSelection"}}), {}, false},
        {"clipboard at the limit", body({{"action", "clipboardWrite"}, {"text", fitText}}), {"clipboard 65536"}},
        {"clipboard over the limit", body({{"action", "clipboardWrite"}, {"text", longText}}), {}},
        {"open https", body({{"action", "openExternal"}, {"url", "https://example.com/x"}}), {"hide", "open https://example.com/x"}},
        {"open mail", body({{"action", "openExternal"}, {"url", "mailto:a@b.c"}}), {}},
        {"open file", body({{"action", "openExternal"}, {"url", "file:///etc/passwd"}}), {}},
        {"open without host", body({{"action", "openExternal"}, {"url", "https:///x"}}), {}},
        {"open too long", body({{"action", "openExternal"}, {"url", longUrl}}), {}},
        {"theme dark", body({{"action", "setTheme"}, {"theme", "dark"}}), {"theme dark"}},
        {"theme Dark", body({{"action", "setTheme"}, {"theme", "Dark"}}), {}},
        {"unknown", body({{"action", "somethingElse"}}), {}},
    };
    for (const Case &c : cases) {
        // The label is added to any failure below, which is the only way to see which row broke,
        // since all rows share the same two checks.
        SCOPED_TRACE(c.label);
        // A new target for each row, so neither recorded calls nor switched-off flags carry over
        // to the next.
        RecordingTarget target;
        target.visible = c.visible;
        target.recorder = c.recorder;
        target.ready = c.ready;
        target.files = c.ready;
        target.view = c.view;
        target.panel = c.panel;
        const bool ran = SearchBridge::dispatch(target, c.body);
        EXPECT_EQ(target.calls, c.expected);
        // The return value must agree with the record: true when at least one effect ran, false
        // when none did. For the row "unknown" that means no calls and false.
        EXPECT_EQ(ran, !c.expected.isEmpty());
    }
}

// Starts from one message that is accepted and spoils a single thing per row, so each refusal has
// one cause.
TEST(SearchBridge, OnlyTheSearchPageMainFrameOfTheCurrentSessionIsTrusted)
{
    const SearchPageOrigin origin(QStringLiteral("https://app.zelm.ai"));
    // isMainFrame is left at its default, and the "as sent" row passes only if that default counts
    // as the main frame.
    webview::CallNativeMessage good;
    good.handlerName = QStringLiteral("callNative");
    // The query is there on purpose: the address must still match with "?x=1" after the path.
    good.frameUrl = QUrl(QStringLiteral("https://app.zelm.ai/desktop-search?x=1"));
    good.body = QJsonObject{{QStringLiteral("action"), QStringLiteral("desktopSearchClose")}};

    // The defaults describe a refusal in the current session and from the right view, so rows that
    // only alter the message can stop after the change. "as sent" has to spell out all three flags
    // to expect acceptance.
    struct Row {
        const char *label;
        std::function<void(webview::CallNativeMessage &)> change;
        bool session = true;
        bool fromPanel = true;
        bool accepted = false;
    };
    const std::vector<Row> rows{
        {"as sent", [](auto &) {}, true, true, true},
        {"stale session", [](auto &) {}, false, true, false},
        {"another view", [](auto &) {}, true, false, false},
        {"another handler", [](auto &m) { m.handlerName = QStringLiteral("other"); }},
        {"an iframe", [](auto &m) { m.isMainFrame = false; }},
        {"another path", [](auto &m) { m.frameUrl = QUrl(QStringLiteral("https://app.zelm.ai/approvals")); }},
        {"another origin", [](auto &m) { m.frameUrl = QUrl(QStringLiteral("https://evil.example/desktop-search")); }},
        {"another port", [](auto &m) { m.frameUrl = QUrl(QStringLiteral("https://app.zelm.ai:8443/desktop-search")); }},
        {"a number value",
         [](auto &m) {
             // The height is a JSON number here, not text. One such value is enough to refuse the
             // whole message, so the page has to send "420" in quotes.
             m.body = QJsonObject{{QStringLiteral("action"), QStringLiteral("desktopSearchHeight")},
                                  {QStringLiteral("height"), 420}};
         }},
        {"no action", [](auto &m) { m.body = QJsonObject{{QStringLiteral("x"), QStringLiteral("y")}}; }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        // The change is made to a copy; altering the shared message would carry one row's damage
        // into all the rows after it.
        webview::CallNativeMessage message = good;
        row.change(message);
        // Only acceptance is compared, not the contents of the accepted body.
        EXPECT_EQ(SearchBridge::accept(message, row.session, row.fromPanel, origin).has_value(), row.accepted);
    }
}

} // namespace
} // namespace zelm::searchpanel
