#pragma once

#include "core/Clock.h"
#include "core/MissingDependencies.h"
#include "voice/CompactVoiceModel.h"
#include "webview/bridge/BridgeMessage.h"
#include "webview/bridge/CallNativeContext.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace zelm {
class NotificationCenter;
}

namespace zelm::voice {

using webview::CardPresence;

// Posted at every publication of the call state.
inline const QString desktopVoiceStateChanged = QStringLiteral("zelm.desktopVoiceStateChanged");

// The path of the voice page on the web application's origin.
inline const QString voicePagePath = QStringLiteral("/desktop-voice");

// What the page is told before any of its own scripts run.
struct VoiceDocumentSeed {
    QString origin; // location.origin form, "" when it cannot be formed
    QString token;  // "" without a session
    QString theme;  // "system", "light", "dark"
};

// Where the hidden call document is parked.
enum class VoiceDocumentPlace { none, mainWindow, compactControl };

// The call page's host as the controller drives it. Main thread.
class VoiceCallDocument {
public:
    virtual ~VoiceCallDocument() = default;
    virtual QUrl url() const = 0;
    virtual void load(const QUrl &url) = 0;
    virtual void stopLoading() = 0;
    // Events into the page; the result is not awaited.
    virtual void runScript(const QString &script) = 0;
    // True: the hidden document runs at full speed; false: it may be frozen.
    virtual void setKeepRunningHidden(bool keepRunning) = 0;
    // False ends the page's microphone capture (its capture tracks end and
    // new ones are refused) and pauses its media; true lets it capture again
    // and resumes the media it paused.
    virtual void setMediaActive(bool active) = 0;
    // The page shows only once it reported ready.
    virtual void setRevealed(bool revealed) = 0;
    virtual void setControlRegions(const std::optional<QList<QRectF>> &regions) = 0;
    virtual void park(VoiceDocumentPlace place) = 0;
    // Reports nothing more; the document is about to go.
    virtual void detach() {}
};

// What the page host reports to the controller.
class VoiceDocumentEvents {
public:
    virtual ~VoiceDocumentEvents() = default;
    // A navigation the document wants to make; false cancels it.
    virtual bool decideNavigation(const QUrl &url, bool mainFrame) = 0;
    virtual void navigationStarted() = 0;
    virtual void navigationCommitted() = 0;
    virtual void navigationFailed(bool superseded) = 0;
    virtual void processEnded() = 0;
    // One "callNative" message of the page; `frameUrl` is the page's URL
    // when it arrived.
    virtual void pageMessage(const QUrl &frameUrl, bool mainFrame, const webview::BridgeBody &body) = 0;
    // A capture request; `decide` is called exactly once.
    virtual void mediaRequested(const QUrl &frameUrl, bool mainFrame, bool microphoneOnly,
                                std::function<void(bool grant)> decide) = 0;
};

// The compact call control as the controller drives it.
class VoiceCompactSurface {
public:
    virtual ~VoiceCompactSurface() = default;
    // `dark`: none follows the system.
    virtual void show(const CompactVoiceSnapshot &snapshot, std::optional<bool> dark) = 0;
    virtual void hide() = 0;
    virtual void close() = 0;
    virtual void updateLevel(double level) = 0;
    virtual bool hasKeyboardFocus() const = 0;
};

// A sheet over the main window; the answer is the index of the button.
struct VoiceSheet {
    QString message;
    QString informativeText;
    QStringList buttons;
};

// The main window's tabs as the voice panel sees them; a tab is its object.
// Each is optional: its default answers as if there were no tab (VoiceServices
// gives the app's).
struct VoiceTabs {
    // Optional: every tab; none by default.
    std::function<QList<QObject *>()> all = [] { return QList<QObject *>(); };
    // Optional: the active tab; none by default.
    std::function<QObject *()> active = [] { return static_cast<QObject *>(nullptr); };
    // Optional: a tab's address; empty by default.
    std::function<QUrl(QObject *)> url = [](QObject *) { return QUrl(); };
    // Optional: runs a script in a tab; nothing by default.
    std::function<void(QObject *, const QString &script)> runScript = [](QObject *, const QString &) {};
    // Optional: a tab's document finished loading; never by default.
    std::function<bool(QObject *)> documentReady = [](QObject *) { return false; };
    // Optional: a tab's document count; 0 by default.
    std::function<qint64(QObject *)> documentGeneration = [](QObject *) { return qint64(0); };
    std::function<std::optional<CardPresence>(QObject *)> cardPresence = [](QObject *) {
        return std::optional<CardPresence>();
    };
    // Optional: records a tab's call card; nothing by default.
    std::function<void(QObject *, const std::optional<CardPresence> &)> setCardPresence = [](auto &&...) {};
    // Optional: the tab's window is visible and not minimised; never by
    // default.
    std::function<bool(QObject *)> onScreen = [](QObject *) { return false; };
};

// Everything the controller reads or drives outside itself. Every function
// is required of the running app (missing() names those left empty); the
// defaults are the quiet answers a test that does not look at one leaves.
// Main thread.
struct VoicePanelEnvironment {
    Scheduler *scheduler = nullptr;
    NotificationCenter *notifications = nullptr;

    std::function<bool()> isMessaging = [] { return false; };
    std::function<bool()> signedIn = [] { return false; };
    std::function<quint64()> webSessionGeneration = [] { return quint64(0); };
    // The web application's origin (scheme, host, port).
    std::function<QUrl()> webOrigin = [] { return QUrl(); };
    std::function<std::optional<QString>()> sessionToken = [] { return std::optional<QString>(); };
    // The stored "appTheme", or "system".
    std::function<QString()> theme = [] { return QStringLiteral("system"); };
    std::function<bool()> systemIsDark = [] { return false; };

    // Recording: the microphone is held (recording, starting or stopping).
    std::function<bool()> microphoneBusy = [] { return false; };
    std::function<bool()> isRecording = [] { return false; };

    // The call page: none when it cannot be built.
    std::function<std::unique_ptr<VoiceCallDocument>(const VoiceDocumentSeed &, VoiceDocumentEvents &)> makeDocument;
    // The signed-in URL of a path of the web application (the web-session
    // hand-over); none when it failed.
    std::function<QCoro::Task<std::optional<QUrl>>(QString path)> authenticatedUrl;
    // A reload of the voice page's URL that keeps its session.
    std::function<void(VoiceCallDocument &, const QUrl &)> authenticatedReload;
    std::function<std::unique_ptr<VoiceCompactSurface>(const CompactVoiceSnapshot &,
                                                       CompactVoiceModel::ActionHandler)>
        makeCompact;
    // The app grants the microphone itself (the desktop's own prompt, if any).
    std::function<QCoro::Task<bool>()> microphoneAccess;

    std::function<bool()> appActive = [] { return true; };
    std::function<bool()> appHidden = [] { return false; };
    std::function<bool()> hasMainWindow = [] { return false; };
    // Unhide, activate, show or recreate the main window.
    std::function<void()> showMainWindow = [] {};
    std::function<void(const QString &tabId, const QString &path)> activateTab = [](auto &&...) {};
    // False when there is no main window to carry the sheet.
    std::function<bool(const VoiceSheet &, std::function<void(int button)>)> beginSheet = [](auto &&...) {
        return false;
    };
    std::function<void()> endSheet = [] {};
    std::function<void(const QString &message, const QString &informative)> showAlert = [](auto &&...) {};
    // Keeps the session from idling while a call runs.
    std::function<void(bool hold)> holdActivity = [](bool) {};
    std::function<void(const QString &json)> searchPanelVoiceState = [](const QString &) {};

    VoiceTabs tabs;

    std::function<void(const QString &documentID, const QString &reason)> recordWebIntent = [](auto &&...) {};
    // A coordinated reload of the call page for a deployment update.
    std::function<void(VoiceCallDocument &, const QString &documentID, std::function<bool()> isCurrent,
                       std::function<void()> reload)>
        requestDeploymentReload = [](auto &&...) {};
    std::function<void(VoiceCallDocument &)> cancelOptionalReload = [](VoiceCallDocument &) {};

    QStringList missing() const
    {
        return MissingDependencies(QStringLiteral("VoicePanelEnvironment"))
            .require("scheduler", scheduler)
            .require("notifications", notifications)
            .require("isMessaging", isMessaging)
            .require("signedIn", signedIn)
            .require("webSessionGeneration", webSessionGeneration)
            .require("webOrigin", webOrigin)
            .require("sessionToken", sessionToken)
            .require("theme", theme)
            .require("systemIsDark", systemIsDark)
            .require("microphoneBusy", microphoneBusy)
            .require("isRecording", isRecording)
            .require("makeDocument", makeDocument)
            .require("authenticatedUrl", authenticatedUrl)
            .require("authenticatedReload", authenticatedReload)
            .require("makeCompact", makeCompact)
            .require("microphoneAccess", microphoneAccess)
            .require("appActive", appActive)
            .require("appHidden", appHidden)
            .require("hasMainWindow", hasMainWindow)
            .require("showMainWindow", showMainWindow)
            .require("activateTab", activateTab)
            .require("beginSheet", beginSheet)
            .require("endSheet", endSheet)
            .require("showAlert", showAlert)
            .require("holdActivity", holdActivity)
            .require("searchPanelVoiceState", searchPanelVoiceState)
            .require("recordWebIntent", recordWebIntent)
            .require("requestDeploymentReload", requestDeploymentReload)
            .require("cancelOptionalReload", cancelOptionalReload)
            .names();
    }
};

} // namespace zelm::voice
