#pragma once

#include "core/Clock.h"
#include "core/MissingDependencies.h"
#include "core/TaskGuard.h"
#include "desktop/reload/DesktopReloadWebView.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zelm::desktop {

// Holds optional reloads of desktop documents: at most one per web view,
// admitted only while nobody sees the document, no native work depends on
// it, the session and network are healthy, and the page itself consents.
// It never reloads by itself: the caller's `reload` does. Main thread.
class DesktopReloadCoordinator : public QObject {
    Q_OBJECT
public:
    enum class Reason { DeploymentUpdate, BundleAge };
    static QString rawValue(Reason reason);

    // The neighbours' current values, read each time a request is checked.
    struct Environment {
        std::function<bool()> signedIn;
        std::function<bool()> reachable;
        // Recording, dictation, screen capture, the panels, a voice call,
        // pending desktop commands, a modal or visible panel window.
        std::function<bool()> nativeWorkPending;
        std::function<bool()> recoveryActive;
        std::function<quint64()> sessionGeneration;
        std::function<bool(const QUrl &)> sameOriginAsWebApp;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("DesktopReloadCoordinator"))
                .require("signedIn", signedIn)
                .require("reachable", reachable)
                .require("nativeWorkPending", nativeWorkPending)
                .require("recoveryActive", recoveryActive)
                .require("sessionGeneration", sessionGeneration)
                .require("sameOriginAsWebApp", sameOriginAsWebApp)
                .names();
        }
    };

    using IsCurrent = std::function<bool()>;
    // Empty: no snapshot is taken.
    using RetainSnapshot = std::function<void(std::optional<QImage>)>;
    using Reload = std::function<void(Reason)>;

    static constexpr Duration attemptDelay = std::chrono::seconds(2);
    static constexpr Duration pageTimeout = std::chrono::seconds(2);

    DesktopReloadCoordinator(Environment environment, Scheduler &scheduler, QObject *parent = nullptr);
    ~DesktopReloadCoordinator() override;

    // The ServiceRoot instance, on the app's neighbours, following the
    // application's and its windows' state changes.
    static DesktopReloadCoordinator &shared();

    void request(DesktopReloadWebView *webView, const QString &documentID, Reason reason, IsCurrent isCurrent,
                 RetainSnapshot retainSnapshot, Reload reload);
    void cancel(DesktopReloadWebView *webView);
    void reset();
    void recordWebIntent(const QString &documentID, const QString &reason);
    // The app's or a window's state changed: start what may run now, stop
    // what may not.
    void reconsider();

    // A neighbour whose work keeps optional reloads waiting (the tab host's
    // pending composer and in-page navigation, later the recorder and the
    // panels): read with the environment's own check while `owner` lives.
    void addNativeWorkCheck(QObject *owner, std::function<bool()> check);
    // The environment's native work or any added check.
    bool isNativeWorkPending() const;

    // The page's continuity document identity, or nothing (also after
    // `pageTimeout`).
    static QCoro::Task<std::optional<QString>> currentDocumentID(QPointer<DesktopReloadWebView> webView,
                                                                 Scheduler &scheduler);
    // The page's script value, or nothing on error or after `pageTimeout`.
    static QCoro::Task<std::optional<QVariant>> evaluate(QPointer<DesktopReloadWebView> webView, QString script,
                                                         Scheduler &scheduler);
    static QCoro::Task<std::optional<QImage>> snapshot(QPointer<DesktopReloadWebView> webView,
                                                       Scheduler &scheduler);
    // True only when the page is still that document, has the function and
    // it returned exactly true.
    static QString script(const QString &documentID, const QString &function);
    static bool isDocumentID(const QString &text);

    // For tests and diagnostics.
    bool hasRequest(const DesktopReloadWebView *webView) const;
    std::optional<Reason> pendingReason(const DesktopReloadWebView *webView) const;
    bool isAttempting(const DesktopReloadWebView *webView) const;
    std::size_t requestCount() const { return m_requests.size(); }

private:
    struct Attempt {
        std::uint64_t id = 0;
        CancellationToken token;
    };
    struct Request {
        QPointer<DesktopReloadWebView> webView;
        QString documentID;
        quint64 sessionGeneration = 0;
        Reason reason = Reason::BundleAge;
        // Plain data of one request, not hooks: what the request was given.
        // Optional: empty, the request is never current (nothing replaced).
        IsCurrent isCurrent;
        // Optional: empty, nothing reloads.
        Reload reload;
        // Optional: empty, no snapshot is kept.
        RetainSnapshot retainSnapshot;
        std::optional<Attempt> task;
    };
    using Key = const DesktopReloadWebView *;

    void schedule(const std::shared_ptr<Request> &request);
    bool canReplace(const Request &request) const;
    QCoro::Task<void> attempt(std::shared_ptr<Request> request, std::uint64_t attemptID, CancellationToken token);
    void endAttempt(const std::shared_ptr<Request> &request, std::uint64_t attemptID, const CancellationToken &token);
    void firePageCall(const Request &request, const QString &function);
    static void cancelTask(Request &request);

    struct NativeWorkCheck {
        QPointer<QObject> owner;
        // Plain data of one addNativeWorkCheck, not a hook: that call keeps
        // no empty check (never optional here).
        std::function<bool()> check;
    };

    Environment m_env;
    std::vector<NativeWorkCheck> m_nativeWorkChecks;
    Scheduler &m_scheduler;
    std::map<Key, std::shared_ptr<Request>> m_requests;
    std::map<Key, QMetaObject::Connection> m_watches;
    std::uint64_t m_nextAttempt = 1;
    TaskGuard m_guard;
};

} // namespace zelm::desktop
