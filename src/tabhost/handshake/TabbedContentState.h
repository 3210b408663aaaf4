#pragma once

#include "auth/recovery/AnalyticsSink.h"
#include "core/MissingDependencies.h"
#include "auth/recovery/SessionPhase.h"
#include "auth/websession/WebBootstrapTelemetry.h"
#include "core/Clock.h"
#include "core/Coro.h"
#include "core/TaskGuard.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace zelm::telemetry {
class CrashReporter;
}

namespace zelm::tabhost {

class ContentTab;
class ContentTabHost;

// The state and decisions of the main content view while a user is signed
// in: the load handshake that turns the native session into a signed-in web
// session and creates the first tab, the screen to show, the offline banner,
// the reconnect retry, and the desktop recovery watchdog. The widgets read
// it and forward the events named below. Main thread.
class TabbedContentState : public QObject {
    Q_OBJECT
public:
    enum class Screen {
        // Desktop-shell interface while loading: a plain fill of the web
        // application's background.
        LoadingFill,
        Loading,
        Offline,
        Error,
        // Not loading, nothing failed, no URL yet.
        Empty,
        WebContent,
    };

    struct Dependencies {
        Scheduler *scheduler = nullptr;
        // Must outlive the state.
        ContentTabHost *host = nullptr;
        // The origin the authentication service was built with.
        QString webAppOrigin;
        // The signed-in URL of `path` from the web authentication service,
        // with no expected generation (the handshake checks it itself).
        std::function<QCoro::Task<QUrl>(QString path, CancellationToken cancel)> authenticatedURL;
        std::function<auth::SessionPhase()> sessionPhase;
        std::function<unsigned long long()> currentGeneration;
        std::function<bool()> isConnected;
        // The desktop-shell interface is in use.
        std::function<bool()> isMessaging;
        // The new-conversation request of the classic interface.
        std::function<void()> createAndOpenNewChat;
        // The application is active and not hidden, and the window of the
        // active tab (or the key window) is visible, not miniaturized and
        // not occluded.
        std::function<bool()> windowVisibleAndActive;
        // As above for this tab's web view, which must also not be hidden.
        std::function<bool(ContentTab &)> tabVisibleAndActive;
        auth::AnalyticsSink analytics;
        telemetry::CrashReporter *crashReporter = nullptr;
        // Optional: where the bootstrap telemetry goes; empty: Analytics.
        auth::WebBootstrapTelemetry::Emit telemetrySink;

        // The app's: system scheduler, the build's web origin and a live
        // authentication service, the session model, the web-session
        // generation, the network monitor, Analytics and the crash reporter.
        static Dependencies live(ContentTabHost &host, std::function<bool()> isMessaging,
                                 std::function<void()> createAndOpenNewChat);

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("TabbedContentState"))
                .require("scheduler", scheduler)
                .require("host", host)
                .require("authenticatedURL", authenticatedURL)
                .require("sessionPhase", sessionPhase)
                .require("currentGeneration", currentGeneration)
                .require("isConnected", isConnected)
                .require("isMessaging", isMessaging)
                .require("createAndOpenNewChat", createAndOpenNewChat)
                .require("windowVisibleAndActive", windowVisibleAndActive)
                .require("tabVisibleAndActive", tabVisibleAndActive)
                .names();
        }
    };

    static constexpr int maxAttempts = 5;
    static constexpr double attemptTimeoutSeconds = 15.0;
    static constexpr double offlineBannerDelaySeconds = 2.5;
    static constexpr Duration recoveryTick = std::chrono::milliseconds(250);

    explicit TabbedContentState(Dependencies dependencies, QObject *parent = nullptr);
    ~TabbedContentState() override;

    const std::optional<QUrl> &baseURL() const { return m_baseURL; }
    bool isLoading() const { return m_isLoading; }
    bool isOffline() const { return m_isOffline; }
    std::exception_ptr error() const { return m_error; }
    // The error screen's text.
    QString errorDescription() const;
    bool showOfflineBanner() const { return m_showOfflineBanner; }
    bool desktopRecoveryVisible() const { return m_desktopRecoveryVisible; }

    Screen screen() const;
    // Not loading, and offline or an error is set: the offline or error
    // screen is shown.
    bool bootstrapFailed() const;
    // Called once when the view appears and on every change of
    // bootstrapFailed() after that.
    void setOnDesktopBootstrapFailure(std::function<void(bool failed)> callback);

    // The view appeared: reports the failure condition and runs the
    // handshake until disappear().
    void appear();
    void disappear();
    // The error screen's "Retry".
    void retry();

    // The load handshake. Never throws.
    QCoro::Task<void> loadBaseURL(CancellationToken task = {});
    // Creates the first tab for the signed-in URL, or replays the deferred
    // activation.
    void bootstrapHomeTab(const QUrl &url);

    // Each change of the network monitor's connectivity.
    void networkConnectivityChanged(bool connected);
    void updateOfflineBanner(bool connected);
    // The app-wide new-chat request.
    void newChatRequested();

    // Desktop recovery: the view calls refresh on appearance, activity,
    // window and wake changes; sleep on the system's will-sleep.
    void refreshDesktopRecoveryVisibility();
    void systemWillSleep();
    // "<tab id>:<document generation>:<visible>" of the running watchdog;
    // none when no watchdog should run.
    std::optional<QString> recoveryWatchdogIdentity() const;
    // Restarts the watchdog when its identity changed; the view calls it
    // when the active tab or its desktop document changes.
    void syncRecoveryWatchdog();

Q_SIGNALS:
    // Any of the observed fields changed.
    void changed();

private:
    QCoro::Task<void> runRecoveryWatchdog(QString tabId, CancellationToken task);
    void startHandshake(CancellationToken task);
    void setLoading(bool loading);
    void setOffline(bool offline);
    void setError(std::exception_ptr error);
    void setBaseURL(const QUrl &url);
    void setShowOfflineBanner(bool show);
    void setDesktopRecoveryVisible(bool visible);
    void fieldsChanged();

    Dependencies m_deps;
    std::optional<QUrl> m_baseURL;
    bool m_isLoading = true;
    bool m_isOffline = false;
    std::exception_ptr m_error;
    bool m_showOfflineBanner = false;
    bool m_desktopRecoveryVisible = false;

    std::function<void(bool)> m_onBootstrapFailure;
    std::optional<bool> m_reportedFailure;
    CancellationToken m_appearance;
    ScopedTimer m_offlineBannerTimer;
    std::optional<QString> m_watchdogIdentity;
    CancellationToken m_watchdog;
    TaskGuard m_guard;
};

} // namespace zelm::tabhost
