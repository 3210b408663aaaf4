/*
 * Lets a test drive the root view's model one step at a time. The model calls a fake, which writes
 * the call's name into a list and then either finishes at once or suspends on a Latch kept in a
 * pending member. The test picks the outcome by setting that latch, and the waiting coroutine
 * continues inside set(), so its effects can be checked on the next line. Flags such as
 * holdTearDown and holdRevocation choose between the two paths and must be set before the call
 * they affect. Log lines and analytics events go to lists of their own.
 */
#pragma once

// Fakes of everything the root view's model reaches: services that record
// each call in order, a backend client whose subscriptions the test feeds,
// and a tab host with a few tabs.

#include "FakeRealtimeClient.h"
#include "RecordingCrashReporter.h"
#include "backend/realtime/ConvexClient.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "VirtualScheduler.h"
#include "mainwindow/session/RootServices.h"
#include "tabhost/handshake/RootTabHost.h"

#include <QStringList>
#include <QTemporaryDir>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zelm::mainwindow::test {

// Suspends its awaiter until set(); set() resumes it on the caller's stack.
template <class T>
struct Latch {
    // Filled once and never cleared, so a latch serves a single wait.
    std::optional<T> value;
    // Room for one coroutine only; a second one waiting would overwrite the first handle.
    std::coroutine_handle<> waiter;

    // The first value wins and later calls do nothing. A revocation ended by cancellation with
    // false, for example, ignores the true that releaseAll() sends afterwards and is not resumed
    // twice. The value is stored before resuming, because await_resume() reads it.
    void set(T v)
    {
        if (value)
            return;
        value.emplace(std::move(v));
        // The handle is taken out before it is resumed, so code that runs during the resumption
        // cannot find it and resume it again.
        if (waiter)
            std::exchange(waiter, {}).resume();
    }
    bool isSet() const { return value.has_value(); }

    // The awaiter refers to the latch, so a copy made on the way still
    // resumes on set().
    struct Awaiter {
        // Not owning: whoever waits must keep the latch alive, which the fakes do with a
        // shared_ptr in the coroutine frame.
        Latch *latch;
        // If set() came first, the coroutine goes straight on without suspending.
        bool await_ready() const noexcept { return latch->value.has_value(); }
        void await_suspend(std::coroutine_handle<> h) const noexcept { latch->waiter = h; }
        // Returns a copy, so the value stays in the latch and isSet() remains true.
        T await_resume() const { return *latch->value; }
    };
    Awaiter wait() { return Awaiter{this}; }
};

// A tab host whose tabs are just names. It shows in which order the model tears things down, and
// can stop a teardown before any tab is touched.
class FakeTabHost : public tabhost::RootTabHost {
public:
    QStringList tabs{QStringLiteral("main"), QStringLiteral("second")};
    QStringList calls;
    bool reusable = false;
    bool holdTearDown = false;
    // Filled by a held tearDown(); setting it with either value lets the teardown go on, as the
    // value is not looked at.
    std::shared_ptr<Latch<bool>> pendingTearDown;

    bool canReuseAuthenticatedTabs() const override { return reusable; }
    bool hasPresentedDesktopWorkspace() const override { return false; }
    void stopDeferringActivations() override { calls << QStringLiteral("stopDeferringActivations"); }
    // With the default tabs the record reads tearDown, stopDeferringActivations,
    // prepareForRemoval:main, prepareForRemoval:second, removeAllWebsiteData. Held, it stops after
    // the first entry.
    QCoro::Task<void> tearDown() override
    {
        calls << QStringLiteral("tearDown");
        if (holdTearDown) {
            // The local copy keeps the latch alive while suspended, even if a later teardown
            // replaces pendingTearDown.
            auto latch = std::make_shared<Latch<bool>>();
            pendingTearDown = latch;
            auto waiting = latch->wait();
            co_await waiting;
        }
        stopDeferringActivations();
        for (const QString &tab : std::as_const(tabs))
            calls << QStringLiteral("prepareForRemoval:") + tab;
        // A second teardown therefore records no prepareForRemoval entries.
        tabs.clear();
        calls << QStringLiteral("removeAllWebsiteData");
    }
};

// Scripted services for the model. Public fields set what the model will see, and the lists below
// show what it did. Restores, sign-ins and revocations can be left hanging and finished from the
// test.
class FakeServices : public RootServices {
public:
    struct LogRecord {
        QString message;
        LogLevel level;
        QString subsystem;
        Metadata metadata;
    };
    struct Event {
        QString name;
        Metadata metadata;
    };

    // Keeps references only, so the clock, defaults and client must outlive the fake.
    explicit FakeServices(VirtualScheduler &clock, UserDefaults &defaults, zelm::test::FakeRealtimeClient &client)
        : m_clock(clock), m_defaults(defaults), m_client(client)
    {
    }

    // Every call, in order, by name (with its argument where it matters).
    QStringList calls;
    std::vector<LogRecord> logs;
    std::vector<Event> events;
    zelm::test::RecordingCrashReporter crash;

    // Restore results, in order; once empty, each restore waits on a latch.
    std::deque<LoginResult> cacheResults;
    // One entry per restore that found no scripted result, oldest first.
    std::vector<std::shared_ptr<Latch<LoginResult>>> pendingCacheLogins;
    // One entry per loginFromCache() call, scripted or not, so the indexes can differ from
    // pendingCacheLogins: after one scripted result, the first waiting restore is
    // pendingCacheLogins[0] but its token is cacheLoginTokens[1].
    std::vector<CancellationToken> cacheLoginTokens;
    // Interactive sign-ins wait on a latch each.
    std::vector<std::shared_ptr<Latch<LoginResult>>> pendingLogins;

    // Stands for the provider's sign-in generation. login() and a granted logout ticket each add
    // one, and a ticket is current only while its number equals this one.
    std::uint64_t generation = 7;
    // Makes prepareForLogout() return no ticket and leave the generation alone.
    bool keychainRefusesLogout = false;
    bool holdRevocation = false;
    std::shared_ptr<Latch<bool>> pendingRevocation;
    // Set only when a held revocation is cancelled, which tells that ending apart from one
    // released by the test.
    bool revocationCancelled = false;
    bool synced = false;
    bool expired = false;
    bool networkConnected = true;
    bool applicationActive = true;
    std::optional<QString> token;
    QString version = QStringLiteral("1.4.2");
    QString build = QStringLiteral("812");

    // Ends every operation still waiting, so no coroutine is left suspended.
    void releaseAll()
    {
        // Waiting logins end with a Cancelled failure, not a success, so releasing them does not
        // sign anyone in. Latches already set ignore it.
        const auto cancelled = LoginResult::failure(std::make_exception_ptr(Cancelled()));
        for (auto &latch : pendingCacheLogins)
            latch->set(cancelled);
        for (auto &latch : pendingLogins)
            latch->set(cancelled);
        if (pendingRevocation)
            pendingRevocation->set(true);
    }

    // Compares whole entries, argument included: "identify" does not count "identify:user-ada".
    int count(const QString &call) const { return int(calls.count(call)); }
    int eventCount(const QString &name) const
    {
        int n = 0;
        for (const auto &e : events)
            n += e.name == name;
        return n;
    }
    // Returns a copy of the first event with that name; later ones show only in eventCount() and
    // in the list.
    std::optional<Event> event(const QString &name) const
    {
        for (const auto &e : events)
            if (e.name == name)
                return e;
        return std::nullopt;
    }
    std::vector<LogRecord> logsWith(const QString &message) const
    {
        std::vector<LogRecord> out;
        for (const auto &l : logs)
            if (l.message == message)
                out.push_back(l);
        return out;
    }
    std::vector<telemetry::Breadcrumb> breadcrumbs(const QString &message) const
    {
        std::vector<telemetry::Breadcrumb> out;
        for (const auto &b : crash.breadcrumbs())
            if (b.message == message)
                out.push_back(b);
        return out;
    }

    Scheduler &scheduler() override { return m_clock; }
    UserDefaults &defaults() override { return m_defaults; }
    telemetry::CrashReporter &crashReporter() override { return crash; }

    QCoro::Task<LoginResult> loginFromCache(CancellationToken cancel) override
    {
        calls << QStringLiteral("loginFromCache");
        // Stored for the test to inspect. A waiting restore does not watch it, so cancelling the
        // token alone does not end the wait.
        cacheLoginTokens.push_back(cancel);
        if (!cacheResults.empty()) {
            // Copied out first, because pop_front() destroys the element.
            LoginResult result = cacheResults.front();
            cacheResults.pop_front();
            co_return result;
        }
        auto latch = std::make_shared<Latch<LoginResult>>();
        pendingCacheLogins.push_back(latch);
        auto waiting = latch->wait();
        LoginResult result = co_await waiting;
        co_return result;
    }
    // Waits on a latch every time; there are no scripted results here. The argument shows only in
    // the recorded name, "login:clear" or "login".
    QCoro::Task<LoginResult> login(bool clearSDKBridgeOnFailure) override
    {
        calls << (clearSDKBridgeOnFailure ? QStringLiteral("login:clear") : QStringLiteral("login"));
        // Moved on at the call and not at its outcome: from 7 it becomes 8 at once, so
        // prepareForTerminalLogout(7) is refused even while the sign-in is still waiting.
        ++generation; // every login moves the provider's generation on
        auto latch = std::make_shared<Latch<LoginResult>>();
        pendingLogins.push_back(latch);
        auto waiting = latch->wait();
        LoginResult result = co_await waiting;
        co_return result;
    }
    QCoro::Task<void> logout() override
    {
        // Leaves the generation as it is; only the prepare calls and login() move it.
        calls << QStringLiteral("logout");
        co_return;
    }
    void setBrowserFailureListener(std::function<void(const QUrl &page)> listener) override
    {
        browserFailureListener = std::move(listener);
    }
    // Empty until the model registers a listener. A test calls it to report a browser failure, and
    // calling it while empty throws std::bad_function_call.
    std::function<void(const QUrl &page)> browserFailureListener;
    void setPreferredAuthMethodOnce(auth::ZelmAuthMethod method) override
    {
        calls << QStringLiteral("preferredAuthMethod:") + auth::loginPath(method);
    }

    std::uint64_t authGeneration() override { return generation; }
    QCoro::Task<void> retryPendingServerRevocations(CancellationToken) override
    {
        calls << QStringLiteral("retryPendingServerRevocations");
        co_return;
    }
    QCoro::Task<std::optional<auth::ZelmLogoutTicket>> prepareForLogout() override
    {
        calls << QStringLiteral("prepareForLogout");
        if (keychainRefusesLogout)
            co_return std::nullopt;
        // Raised before the ticket is made, so the ticket carries the new number (7 becomes 8) and
        // is current until the next login or logout raises it again.
        ++generation;
        co_return auth::ZelmLogoutTicket{generation, QStringLiteral("session-token")};
    }
    QCoro::Task<std::optional<auth::ZelmLogoutTicket>> prepareForTerminalLogout(std::uint64_t expected) override
    {
        calls << QStringLiteral("prepareForTerminalLogout");
        // A caller holding an old number gets no ticket, so a late failure cannot log out a newer
        // sign-in. With generation 8, an expected 7 is refused and nothing changes.
        if (expected != generation)
            co_return std::nullopt;
        ++generation;
        // Carries no session token, unlike the ticket from prepareForLogout().
        co_return auth::ZelmLogoutTicket{generation, std::nullopt};
    }
    bool isCurrentLogout(const auth::ZelmLogoutTicket &ticket) override { return ticket.generation == generation; }
    QCoro::Task<void> revokeServerSession(auth::ZelmLogoutTicket, CancellationToken cancel) override
    {
        calls << QStringLiteral("revokeServerSession");
        // Without the hold, the call returns at once and the cancellation token is not looked at.
        if (holdRevocation) {
            auto latch = std::make_shared<Latch<bool>>();
            pendingRevocation = latch;
            const auto id = cancel.onCancel([this, latch] {
                // The flag is set before the latch, since set() resumes the coroutine on the spot
                // and what runs then may already read it.
                revocationCancelled = true;
                latch->set(false);
            });
            auto waiting = latch->wait();
            co_await waiting;
            // The callback refers to this object, so it is taken off the token once the wait is
            // over.
            cancel.removeCallback(id);
        }
        co_return;
    }

    void saveCachedAuthInfo(const QString &email, const QString &) override
    {
        calls << QStringLiteral("saveCachedAuthInfo:") + email;
    }
    void clearCachedAuthInfo() override { calls << QStringLiteral("clearCachedAuthInfo"); }

    // A real client, when a test talks to the stand-in backend.
    realtime::ConvexClient *realClient = nullptr;
    // Gives the fake client unless a test has set realClient, which is borrowed and must outlive
    // its use.
    realtime::ConvexClient &convexClient() override
    {
        if (realClient)
            return *realClient;
        return m_client;
    }
    void pointConvexClientAtMainClient() override { calls << QStringLiteral("pointConvexClientAtMainClient"); }

    bool isSynced() override { return synced; }
    void setIsSynced(bool s) override
    {
        synced = s;
        // Recorded on every call, even when the value does not change, so repeated writes are
        // visible.
        calls << QStringLiteral("isSynced:") + (s ? QStringLiteral("true") : QStringLiteral("false"));
    }
    bool sessionExpired() override { return expired; }
    void consumeSessionExpired() override
    {
        // The expiry is reported once: after this, sessionExpired() gives false until a test sets
        // the flag again.
        expired = false;
        calls << QStringLiteral("consumeSessionExpired");
    }
    void applySession(auth::SessionPhase phase, const QString &reason) override
    {
        // Phase and reason share one entry, in the form applySession:phase:reason, so a test pins
        // both with one string.
        calls << QStringLiteral("applySession:") + auth::rawValue(phase) + QLatin1Char(':') + reason;
    }
    void handleConnectionInput(const auth::ConnectionInput &input) override
    {
        using K = auth::ConnectionInput::Kind;
        // Only three kinds get a name of their own; the rest are recorded as "other" and cannot be
        // told apart.
        const QString name = input.kind == K::NetworkLost         ? QStringLiteral("networkLost")
                             : input.kind == K::NetworkRestored   ? QStringLiteral("networkRestored")
                             : input.kind == K::CredentialRejected ? QStringLiteral("credentialRejected")
                                                                   : QStringLiteral("other");
        calls << QStringLiteral("connection:") + name;
    }
    bool isNetworkConnected() override { return networkConnected; }

    void log(const QString &message, LogLevel level, const QString &subsystem, const Metadata &metadata) override
    {
        // Kept out of `calls`, so a new log line does not disturb an expected order of calls.
        logs.push_back({message, level, subsystem, metadata});
    }
    void track(const QString &name, const Metadata &metadata) override { events.push_back({name, metadata}); }
    void identify(const QString &userId) override { calls << QStringLiteral("identify:") + userId; }
    // Kept apart from `calls`: the orders the tests pin stay as they are.
    void useWebsiteDataOf(const QString &accountId) override { websiteDataAccounts << accountId; }
    QStringList websiteDataAccounts;
    void resetAnalytics() override { calls << QStringLiteral("resetAnalytics"); }
    bool isApplicationActive() override { return applicationActive; }
    void beginColdForeground() override { calls << QStringLiteral("beginColdForeground"); }
    QCoro::Task<void> persistPendingForegrounds() override
    {
        calls << QStringLiteral("persistPendingForegrounds");
        co_return;
    }
    void resetEngagementForAuthenticationBoundary() override { calls << QStringLiteral("resetEngagement"); }
    void refreshWebViewForegroundSession() override { calls << QStringLiteral("refreshWebViewForegroundSession"); }
    void setAttributionSupported(bool supported) override
    {
        calls << QStringLiteral("attributionSupported:") + (supported ? QStringLiteral("true") : QStringLiteral("false"));
    }
    QString appVersion() override { return version; }
    QString buildNumber() override { return build; }

    void startDesktopUI() override { calls << QStringLiteral("startDesktopUI"); }
    void startBadgeSubscription() override { calls << QStringLiteral("startBadgeSubscription"); }
    void stopBadgeSubscription() override { calls << QStringLiteral("stopBadgeSubscription"); }
    QCoro::Task<void> registerForRemoteNotificationsIfAuthorized() override
    {
        calls << QStringLiteral("registerForRemoteNotifications");
        co_return;
    }
    void promptForPermissionsOnboardingIfNeeded() override { calls << QStringLiteral("promptPermissionsOnboarding"); }
    void startDeviceTools() override { calls << QStringLiteral("startDeviceTools"); }
    void stopDeviceTools() override { calls << QStringLiteral("stopDeviceTools"); }
    void startConnectionWatchdog() override { calls << QStringLiteral("startConnectionWatchdog"); }
    void stopConnectionWatchdog() override { calls << QStringLiteral("stopConnectionWatchdog"); }
    void startAdminState() override { calls << QStringLiteral("startAdminState"); }
    void stopAdminState() override { calls << QStringLiteral("stopAdminState"); }
    // No token unless a test sets one.
    std::optional<QString> deviceToken() override { return token; }

    void clearLaunchAvatar() override { calls << QStringLiteral("clearLaunchAvatar"); }
    void resetPanelsForAuthenticationBoundary() override { calls << QStringLiteral("resetPanels"); }
    void showWarningAlert(const QString &message, const QString &informativeText) override
    {
        calls << QStringLiteral("alert:") + message;
        // Holds the text of the latest alert only, while each message stays in `calls`.
        alertText = informativeText;
    }
    QString alertText;

private:
    VirtualScheduler &m_clock;
    UserDefaults &m_defaults;
    zelm::test::FakeRealtimeClient &m_client;
};

} // namespace zelm::mainwindow::test
