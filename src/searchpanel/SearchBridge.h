#pragma once

#include "platform/capture/ScreenCapture.h"
#include "webview/bridge/BridgeMessage.h"
#include "webview/bridge/CallNativeContext.h"

#include <QUrl>

#include <optional>

namespace zelm::searchpanel {

class SearchPageOrigin;

// What the search page's "callNative" actions reach. Implemented by the
// panel; the dispatcher checks arguments and preconditions first, so every
// call here is one the page may make. Main thread.
class SearchBridgeTarget {
public:
    virtual ~SearchBridgeTarget() = default;

    virtual bool isVisible() const = 0;
    virtual bool panelExists() const = 0;
    virtual bool webViewExists() const = 0;
    virtual bool isReady() const = 0;
    virtual bool filesReady() const = 0;
    virtual webview::BridgeRecorderState recorderState() const = 0;

    virtual void recordWebIntent(const QString &documentID, const QString &reason) = 0;
    virtual void requestDeploymentReload(const QString &documentID) = 0;
    virtual void voiceMessage(const webview::BridgeBody &body) = 0;
    virtual void pageReady() = 0;
    virtual void hide() = 0;
    virtual void requestContext() = 0;
    virtual void fileConsumed(const QString &document, const QString &id) = 0;
    virtual void pageFilesReady() = 0;
    virtual void showRecordingRecoveryMenu(const webview::BridgeBody &anchor) = 0;
    virtual void showTranscriptOverlay() = 0;
    virtual void openSettings() = 0;
    virtual void checkForUpdates() = 0;
    virtual void forwardIntent(const QString &json) = 0;
    virtual void navigate(const QString &path) = 0;
    virtual void setHeight(double height) = 0;
    // "startRecording", "togglePause", "stopAndUpload", "cancelRecording",
    // "hideTranscriptOverlay".
    virtual void recorderCommand(const QString &command) = 0;
    virtual void repushRecordingState() = 0;
    virtual void capture(platform::CaptureMode mode) = 0;
    virtual void writeClipboard(const QString &text) = 0;
    virtual void openExternal(const QUrl &url) = 0;
    virtual void setTheme(const QString &theme) = 0;
};

// The search page's actions: which messages are trusted, and what each
// action does with its arguments. Rejections are silent.
class SearchBridge {
public:
    static constexpr qsizetype maxClipboardBytes = 65'536;
    static constexpr qsizetype maxExternalUrlBytes = 8'192;
    // The action names in table order.
    static const QStringList &actionNames();

    // The body of a message that may be handled: the session is current,
    // the message is the panel view's "callNative" from its main frame on
    // the search page, and the body is flat text with an "action".
    static std::optional<webview::BridgeBody> accept(const webview::CallNativeMessage &message, bool sessionCurrent,
                                                     bool fromPanelView, const SearchPageOrigin &origin);

    // Runs one action; false when nothing ran (unknown name, missing or
    // bad argument, failed precondition).
    static bool dispatch(SearchBridgeTarget &target, const webview::BridgeBody &body);

    // "420" -> 420; none for text that is no finite number.
    static std::optional<double> parseHeight(const QString &text);
    // http(s) with a host, within the size limit; else none.
    static std::optional<QUrl> externalUrl(const QString &text);
};

} // namespace zelm::searchpanel
