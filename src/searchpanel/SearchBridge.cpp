/*
 * Decides which messages from the search page may be handled and runs the action each one names.
 * accept checks where a message came from and parses its body; dispatch then finds the action in a
 * fixed table, checks visibility where the row asks for it, and calls the row's function. That
 * function checks its arguments and the target's state before it calls the SearchBridgeTarget. No
 * state is kept here between messages, and a refusal shows up only as false or an empty optional.
 */
#include "searchpanel/SearchBridge.h"

#include "searchpanel/SearchPageOrigin.h"

#include <cmath>
#include <functional>

namespace zelm::searchpanel {

namespace {

using webview::BridgeBody;
using webview::BridgeRecorderState;

// One action. When needsVisible is set, dispatch refuses the action while the panel is hidden, so
// run need not check that itself. run returns false if it refused and called nothing that acts.
struct Row {
    const char *name;
    bool needsVisible;
    std::function<bool(SearchBridgeTarget &, const BridgeBody &)> run;
};

// Tells a missing key from an empty value: an absent "path" gives no value, while a "path" with
// empty text gives an empty string and passes a plain presence check.
std::optional<QString> arg(const BridgeBody &body, const char *key)
{
    const auto found = body.constFind(QString::fromLatin1(key));
    if (found == body.constEnd())
        return std::nullopt;
    return *found;
}

// Shared by the four voice rows. The whole body is handed on, so the target can still read which
// action it was.
bool voice(SearchBridgeTarget &t, const BridgeBody &body)
{
    t.voiceMessage(body);
    return true;
}

// Built on the first call and kept for the life of the program. The row order is also the order of
// actionNames.
const std::vector<Row> &table()
{
    static const std::vector<Row> rows{
        {"desktopReloadIntent", false,
         [](SearchBridgeTarget &t, const BridgeBody &b) {
             const auto document = arg(b, "documentID");
             const auto reason = arg(b, "reason");
             if (!document || !reason)
                 return false;
             t.recordWebIntent(*document, *reason);
             return true;
         }},
        {"desktopRequestReload", false,
         [](SearchBridgeTarget &t, const BridgeBody &b) {
             const auto document = arg(b, "documentID");
             // A missing reason compares unequal to the text, so it is refused just like a wrong
             // one.
             if (!t.webViewExists() || arg(b, "reason") != QStringLiteral("deployment_update") || !document)
                 return false;
             t.requestDeploymentReload(*document);
             return true;
         }},
        {"desktopVoiceOpen", false, voice},
        {"desktopVoiceRequestState", false, voice},
        {"desktopVoiceMute", false, voice},
        {"desktopVoiceEnd", false, voice},
        {"desktopSearchReady", false,
         [](SearchBridgeTarget &t, const BridgeBody &) {
             t.pageReady();
             return true;
         }},
        {"desktopSearchClose", false,
         [](SearchBridgeTarget &t, const BridgeBody &) {
             t.hide();
             return true;
         }},
        {"desktopSearchRequestContext", false,
         [](SearchBridgeTarget &t, const BridgeBody &) {
             t.requestContext();
             return true;
         }},
        {"desktopFileConsumed", false,
         [](SearchBridgeTarget &t, const BridgeBody &b) {
             const auto document = arg(b, "document");
             const auto id = arg(b, "id");
             // Both readiness states must hold before a file can be reported as consumed.
             if (!t.isReady() || !t.filesReady() || !document || !id)
                 return false;
             t.fileConsumed(*document, *id);
             return true;
         }},
        {"desktopFilesReady", false,
         [](SearchBridgeTarget &t, const BridgeBody &) {
             t.pageFilesReady();
             return true;
         }},
        {"desktopRecordingRecovery", true,
         [](SearchBridgeTarget &t, const BridgeBody &b) {
             if (!t.webViewExists())
                 return false;
             t.showRecordingRecoveryMenu(b);
             return true;
         }},
        {"desktopRecordingTranscript", true,
         [](SearchBridgeTarget &t, const BridgeBody &) {
             if (t.recorderState() == BridgeRecorderState::idle)
                 return false;
             // dispatch checked visibility before this function ran, so hiding the panel here does
             // not stop the call that follows.
             t.hide();
             t.showTranscriptOverlay();
             return true;
         }},
        {"desktopOpenSettings", true,
         [](SearchBridgeTarget &t, const BridgeBody &) {
             t.hide();
             t.openSettings();
             return true;
         }},
        {"desktopCheckForUpdates", true,
         [](SearchBridgeTarget &t, const BridgeBody &) {
             t.checkForUpdates();
             return true;
         }},
        {"desktopSearchIntent", false,
         [](SearchBridgeTarget &t, const BridgeBody &b) {
             const auto intent = arg(b, "intent");
             if (!intent)
                 return false;
             t.forwardIntent(*intent);
             return true;
         }},
        {"desktopSearchNavigate", false,
         [](SearchBridgeTarget &t, const BridgeBody &b) {
             const auto path = arg(b, "path");
             if (!path)
                 return false;
             t.navigate(*path);
             return true;
         }},
        {"desktopSearchHeight", false,
         [](SearchBridgeTarget &t, const BridgeBody &b) {
             // A missing height becomes empty text, which parseHeight turns down, so one test
             // covers both cases.
             const auto height = SearchBridge::parseHeight(arg(b, "height").value_or(QString()));
             if (!height || !t.panelExists())
                 return false;
             t.setHeight(*height);
             return true;
         }},
        {"startRecording", true,
         [](SearchBridgeTarget &t, const BridgeBody &) {
             t.recorderCommand(QStringLiteral("startRecording"));
             return true;
         }},
        {"getRecordingState", false,
         [](SearchBridgeTarget &t, const BridgeBody &) {
             // The answer does not come back through this call: true means only that the request
             // was passed on, and the state itself travels as an event.
             t.repushRecordingState();
             return true;
         }},
        {"pauseRecording", true,
         [](SearchBridgeTarget &t, const BridgeBody &) {
             // Pause and resume both send "togglePause", so the state check gives them their
             // direction. Without it, a second pause request would resume the recording.
             if (t.recorderState() != BridgeRecorderState::recording)
                 return false;
             t.recorderCommand(QStringLiteral("togglePause"));
             return true;
         }},
        {"resumeRecording", true,
         [](SearchBridgeTarget &t, const BridgeBody &) {
             // Mirror of the pause check: a resume while already recording would otherwise pause
             // it.
             if (t.recorderState() != BridgeRecorderState::paused)
                 return false;
             t.recorderCommand(QStringLiteral("togglePause"));
             return true;
         }},
        {"stopRecording", true,
         [](SearchBridgeTarget &t, const BridgeBody &) {
             t.recorderCommand(QStringLiteral("stopAndUpload"));
             t.recorderCommand(QStringLiteral("hideTranscriptOverlay"));
             return true;
         }},
        {"cancelRecording", true,
         [](SearchBridgeTarget &t, const BridgeBody &) {
             // With no recording under way there is nothing to cancel, and neither command is
             // sent.
             if (t.recorderState() == BridgeRecorderState::idle)
                 return false;
             t.recorderCommand(QStringLiteral("cancelRecording"));
             t.recorderCommand(QStringLiteral("hideTranscriptOverlay"));
             return true;
         }},
        {"captureFullScreen", true,
         [](SearchBridgeTarget &t, const BridgeBody &) {
             // Hide goes before capture; in the other order the panel could still be on screen
             // when the picture is taken.
             t.hide();
             t.capture(platform::CaptureMode::fullScreen);
             return true;
         }},
        {"captureSelection", true,
         [](SearchBridgeTarget &t, const BridgeBody &) {
             t.hide();
             t.capture(platform::CaptureMode::selection);
             return true;
         }},
        {"clipboardWrite", true,
         [](SearchBridgeTarget &t, const BridgeBody &b) {
             const auto text = arg(b, "text");
             // Counts UTF-8 bytes, not characters. Exactly 65,536 bytes pass, while 30,000 euro
             // signs take 90,000 bytes and are refused.
             if (!text || text->toUtf8().size() > SearchBridge::maxClipboardBytes)
                 return false;
             t.writeClipboard(*text);
             return true;
         }},
        {"openExternal", true,
         [](SearchBridgeTarget &t, const BridgeBody &b) {
             // The panel is hidden only after the address has passed, so a refused link leaves it
             // open.
             const auto url = SearchBridge::externalUrl(arg(b, "url").value_or(QString()));
             if (!url)
                 return false;
             t.hide();
             t.openExternal(*url);
             return true;
         }},
        {"setTheme", true,
         [](SearchBridgeTarget &t, const BridgeBody &b) {
             const auto theme = arg(b, "theme");
             // A missing theme differs from all three names and returns here, so theme holds a
             // value when it is dereferenced below.
             if (theme != QStringLiteral("system") && theme != QStringLiteral("light") &&
                 theme != QStringLiteral("dark"))
                 return false;
             t.setTheme(*theme);
             return true;
         }},
    };
    return rows;
}

} // namespace

// Derived from the table once, so a new row appears here without a second list to maintain.
const QStringList &SearchBridge::actionNames()
{
    static const QStringList names = [] {
        QStringList out;
        for (const Row &row : table())
            out << QString::fromLatin1(row.name);
        return out;
    }();
    return names;
}

// The checks on the sender come first, and one failure is enough to refuse; the body is parsed
// only after they have all passed.
std::optional<BridgeBody> SearchBridge::accept(const webview::CallNativeMessage &message, bool sessionCurrent,
                                               bool fromPanelView, const SearchPageOrigin &origin)
{
    if (!sessionCurrent || message.handlerName != webview::callNativeHandlerName || !fromPanelView ||
        !message.isMainFrame || !origin.isSearchPage(message.frameUrl))
        return std::nullopt;
    return webview::parseBridgeBody(message.body);
}

// Takes the first row whose name matches exactly, case included. A body without an action matches
// no row and gives false.
bool SearchBridge::dispatch(SearchBridgeTarget &target, const BridgeBody &body)
{
    const QString action = body.value(QStringLiteral("action"));
    for (const Row &row : table()) {
        if (action != QLatin1String(row.name))
            continue;
        // A hidden panel ends the search here; the row's function is not called.
        if (row.needsVisible && !target.isVisible())
            return false;
        return row.run(target, body);
    }
    return false;
}

std::optional<double> SearchBridge::parseHeight(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || text.trimmed() != text)
        return std::nullopt;
    return value;
}

std::optional<QUrl> SearchBridge::externalUrl(const QString &text)
{
    // Measured before parsing, so oversized text does not reach QUrl. 8,192 bytes pass, 8,193 do
    // not.
    if (text.toUtf8().size() > maxExternalUrlBytes)
        return std::nullopt;
    // Strict mode rejects malformed text instead of repairing it.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The host test is needed besides isValid, since an address can be well formed without one.
    // Schemes such as "file" and "mailto" end here.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace zelm::searchpanel
