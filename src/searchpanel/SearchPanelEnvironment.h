#pragma once

#include "core/Clock.h"
#include "core/MissingDependencies.h"
#include "platform/capture/ScreenCaptureManager.h"
#include "recording/capture/AudioRecorder.h"
#include "webview/bridge/BridgeMessage.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace zelm::searchpanel {

// What the search panel needs of the rest of the app. The app fills it
// from its services; tests give fakes. Every member is required of the
// running app (missing() names those left empty); a test may leave one
// empty to show what happens without that neighbour: its steps do nothing.
// Main thread.
struct SearchPanelEnvironment {
    // The web application's origin ("http://127.0.0.1:8080").
    QString webOrigin;
    Scheduler *scheduler = nullptr;

    // Session.
    std::function<bool()> isMessaging;
    std::function<bool()> isSignedIn;
    std::function<quint64()> webSessionGeneration;
    // The signed-in address of `path` after a one-time hand-over; throws on
    // any failure.
    std::function<QCoro::Task<QUrl>(QString path)> authenticatedURL;
    std::function<std::optional<QString>()> sessionToken;
    // The web views' profile (shared cookie store of the web session).
    std::function<QWebEngineProfile *()> profile;

    // Theme: the stored "appTheme" ("system" when unset) and whether the
    // desktop is dark now.
    std::function<QString()> storedTheme;
    std::function<bool()> systemIsDark;
    // Stores the theme and applies it to every tab (and so to the panel).
    std::function<void(const QString &theme)> setTheme;

    // The main window and its active document.
    std::function<void()> showMainWindow;
    // The active tab's page, null without one; its identity and document
    // generation tell a tab change and a new document apart.
    std::function<QWebEnginePage *()> mainDocumentPage;
    std::function<qint64()> mainDocumentGeneration;
    std::function<bool()> mainDocumentStartupReady;
    // The quick-launch panel gives way to this one.
    std::function<void()> hideQuickLaunch;
    // The tray menu closes so it is not in a capture.
    std::function<void()> closeTrayMenu;

    // Reload coordinator (as the tabs' hooks).
    std::function<void(QWebEngineView *view, const QString &documentID, std::function<bool()> isCurrent,
                       std::function<void()> reload)>
        requestOptionalReload;
    std::function<void(QWebEngineView *view)> cancelOptionalReload;
    std::function<void(const QString &documentID, const QString &reason)> recordWebIntent;

    // Recording (its state, clock and actions are the panel's
    // SearchPanelRecorder).
    // The recording-recovery menu at `anchor` over `view`; `onDismiss` when it closes.
    std::function<void(QWidget *view, const webview::BridgeBody &anchor, std::function<void()> onDismiss)>
        showRecordingRecoveryMenu;
    std::function<bool()> recoveryMenuShown;
    std::function<void()> closeRecoveryMenu;

    // The voice panel's entry for the page's voice actions.
    std::function<void(const webview::BridgeBody &body)> voiceMessage;

    // Settings, updates, outside links.
    std::function<void()> openSettings;
    // Withdraws a settings request no window has taken yet (the panel is
    // torn down: signed out, or the interface changed).
    std::function<void()> withdrawSettingsRequest;
    std::function<void()> checkForUpdates;
    std::function<void(const QUrl &url)> openExternal;

    // Capture.
    platform::ScreenCaptureManager *capture = nullptr;

    // "Couldn’t attach file" and its message over `parent`.
    std::function<void(QWidget *parent, const QString &message)> showFileAlert;

    // How long a choice handed to the main document, or a file handed to the
    // page, may stay unanswered.
    Duration pendingTimeout = std::chrono::seconds(60);

    QStringList missing() const
    {
        return MissingDependencies(QStringLiteral("SearchPanelEnvironment"))
            .require("scheduler", scheduler)
            .require("isMessaging", isMessaging)
            .require("isSignedIn", isSignedIn)
            .require("webSessionGeneration", webSessionGeneration)
            .require("authenticatedURL", authenticatedURL)
            .require("sessionToken", sessionToken)
            .require("profile", profile)
            .require("storedTheme", storedTheme)
            .require("systemIsDark", systemIsDark)
            .require("setTheme", setTheme)
            .require("showMainWindow", showMainWindow)
            .require("mainDocumentPage", mainDocumentPage)
            .require("mainDocumentGeneration", mainDocumentGeneration)
            .require("mainDocumentStartupReady", mainDocumentStartupReady)
            .require("hideQuickLaunch", hideQuickLaunch)
            .require("closeTrayMenu", closeTrayMenu)
            .require("requestOptionalReload", requestOptionalReload)
            .require("cancelOptionalReload", cancelOptionalReload)
            .require("recordWebIntent", recordWebIntent)
            .require("showRecordingRecoveryMenu", showRecordingRecoveryMenu)
            .require("recoveryMenuShown", recoveryMenuShown)
            .require("closeRecoveryMenu", closeRecoveryMenu)
            .require("voiceMessage", voiceMessage)
            .require("openSettings", openSettings)
            .require("withdrawSettingsRequest", withdrawSettingsRequest)
            .require("checkForUpdates", checkForUpdates)
            .require("openExternal", openExternal)
            .require("capture", capture)
            .require("showFileAlert", showFileAlert)
            .names();
    }
};

} // namespace zelm::searchpanel
