#pragma once

#include "auth/ZelmAuthMethod.h"
#include "auth/ZelmSession.h"
#include "core/TaskGuard.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace zelm {
class Scheduler;
class UserDefaults;
}
namespace zelm::platform {
class BrowserOpener;
class Keychain;
}
namespace zelm::telemetry {
class CrashReporter;
}

namespace zelm::auth {

class SessionTokenCache;

// The sign-in page could not be handed to a browser.
class BrowserLaunchError : public std::runtime_error {
public:
    static constexpr const char *domain = "com.zelm.auth";
    static constexpr int code = -1;

    BrowserLaunchError() : std::runtime_error("Could not open the sign-in page in your default browser.") {}
};

// Told, on the main thread, that the sign-in page did not open in a browser
// while the sign-in keeps waiting for its callback: the page, for the user
// to open by hand.
using BrowserFailureListener = std::function<void(const QUrl &page)>;

// What every ZelmAuthService shares in the process: the keychain locations,
// the locks, the once-per-process flags and the one browser sign-in that
// waits for its callback. A ServiceRoot instance; tests install their own
// (a memory keychain, a fake browser) before first use.
class ZelmAuthServiceContext {
public:
    struct Dependencies {
        std::shared_ptr<platform::Keychain> keychain;       // the app's location
        std::shared_ptr<platform::Keychain> legacyKeychain; // the location before the access group
        platform::BrowserOpener *browser = nullptr;
        UserDefaults *defaults = nullptr;
        telemetry::CrashReporter *crashReporter = nullptr;
        QUrl webOrigin;
    };

    // On the thread of `defaults` (the main thread): it reads whether the
    // access-group migration is still due.
    explicit ZelmAuthServiceContext(Dependencies dependencies);
    ~ZelmAuthServiceContext();

    // The Secret Service keychain, xdg-open, the standard defaults, the
    // shared crash reporter and the built-in web origin.
    static ZelmAuthServiceContext &shared();

    const Dependencies &dependencies() const { return m_deps; }

private:
    friend class ZelmAuthService;
    struct BrowserWait;

    // Records the access-group migration as done; on the defaults' thread.
    void markMigrated();
    // Main thread: a new waiting sign-in, in place of any other, with its
    // page opened in the browser. Ended at once with BrowserLaunchError when
    // the page did not open and nobody shows it.
    std::shared_ptr<BrowserWait> startBrowserWait(QString state, QUrl page);
    // Main thread: ends the waiting browser sign-in, if any, with noCallback.
    void cancelPendingBrowserWait();
    // Main thread: the page of a waiting sign-in did not open. The listener
    // hears of it and the wait goes on; without a listener the wait ends
    // with BrowserLaunchError.
    void browserFailed(const std::shared_ptr<BrowserWait> &wait, const QUrl &page);

    Dependencies m_deps;
    // Ends the browser sign-in's task quietly when the context goes.
    TaskGuard m_guard;
    std::recursive_mutex m_sessionBlobLock;
    std::mutex m_pendingRevocationsLock;
    bool m_legacyKeysPurgedThisProcess = false; // under m_sessionBlobLock
    // The start-up work of the first construction. Later constructions read
    // these without m_sessionBlobLock, which a worker holds across keychain
    // calls: a later construction never waits for the keychain.
    std::atomic<bool> m_didLogEnvironment{false};
    // Read at construction, on the defaults' thread; cleared under
    // m_sessionBlobLock by the construction that migrates.
    std::atomic<bool> m_migrationDue{false};
    // Recorded by main-thread constructions for those made on workers.
    std::atomic<SessionTokenCache *> m_tokenCache{nullptr};
    bool m_reportedCorruptRevocations = false;  // under m_pendingRevocationsLock
    // Main thread only.
    ZelmAuthMethod m_preferredAuthMethodOnce = ZelmAuthMethod::Google;
    std::shared_ptr<BrowserWait> m_pendingBrowserWait;
    std::optional<QString> m_pendingAuthAttemptState;
    BrowserFailureListener m_browserFailureListener;
};

// The native session in the keychain, the browser sign-in and the list of
// sessions still to revoke on the server. Cheap to construct; every
// instance works on the shared context. The keychain operations are
// synchronous and may block: call them off the main thread. The browser
// operations are main-thread only.
class ZelmAuthService {
public:
    // Runs the access-group migration and the first-launch environment log.
    ZelmAuthService();
    explicit ZelmAuthService(ZelmAuthServiceContext &context);

    // The stored session. Throws platform::KeychainError::itemNotFound when
    // there is none (no item, signed out, unusable item) and any other
    // keychain failure as it is.
    ZelmSession loadCachedSession();
    // Stores the session; throws the keychain failure.
    void persistSession(const ZelmSession &session);
    // Signs the keychain out. False when the keychain refused, so the user
    // is still signed in. Always clears SessionTokenCache.
    bool clearSession();

    // Sessions whose server revocation is still owed, oldest first.
    bool enqueuePendingSessionRevocation(const QString &sessionToken);
    bool removePendingSessionRevocation(const QString &sessionToken);
    // None when the keychain could not be read.
    std::optional<QStringList> pendingSessionRevocations();

    // Browser sign-in (main thread). Checks first that the keyring can keep
    // a session (KeyringUnavailableError, and no browser, when it cannot).
    // Opens the sign-in page of the method chosen with
    // setPreferredAuthMethodOnce (then back to Google) and waits, without a
    // time limit, for the callback; stores the session. When the page does
    // not open and a browser-failure listener is set, the listener gets the
    // page and the wait goes on; without one the sign-in fails with
    // BrowserLaunchError. Other failures: ZelmAuthError noCallback
    // (cancelled), invalidCallback, or the keychain failure.
    QCoro::Task<ZelmSession> login();
    // Main thread; an empty function removes the listener.
    void setBrowserFailureListener(BrowserFailureListener listener);
    void setPreferredAuthMethodOnce(ZelmAuthMethod method);
    // A "zelm-assistant:" address opened by the system. True when it
    // completed the waiting sign-in.
    bool handleOAuthCallback(const QUrl &url);
    // Fails the waiting sign-in, if any, with noCallback.
    void cancelPendingBrowserLogin();
    static ZelmSession parseCallbackSession(const QUrl &url);

    // -1 when the keychain could not be asked.
    int keychainItemCount();

private:
    struct BlobState;
    struct PendingRevocations;
    enum class LogLevel { Debug, Info, Warn, Error };
    using Metadata = QMap<QString, QString>;
    enum class Startup { Run, Skip };

    // Skip: for the keychain work of one operation on a worker.
    ZelmAuthService(ZelmAuthServiceContext &context, Startup startup);

    platform::Keychain &keychain() const;
    BlobState loadBlobState();
    void saveSession(const ZelmSession &session);
    void deleteLegacyKeys();
    void purgeLegacyKeysOncePerProcess();
    void reportSessionLoadFailure(const std::exception_ptr &error);
    void migrateKeychainIfNeeded();
    void logEnvironmentSnapshotIfFirstThisLaunch();

    // `signedOut`: nothing was stored, the normal case; logged quietly.
    void logKeychainOpFailure(const QString &op, const std::exception_ptr &error, const Metadata &extra = {},
                              bool signedOut = false);
    void captureError(const QString &phase, const std::exception_ptr &error, QVariantMap extras = {});
    // The journal line at once; the "app_log" record from the main thread.
    static void appLog(const QString &message, LogLevel level, const Metadata &metadata = {});

    PendingRevocations loadPendingSessionRevocationsLocked();
    void savePendingSessionRevocationsLocked(const PendingRevocations &list);
    PendingRevocations loadPendingForUpdateLocked(const QString &op);
    void reportPendingRevocationPersistenceFailure(const QString &op, const std::exception_ptr &error);

    static QCoro::Task<ZelmSession> loginViaBrowser(ZelmAuthServiceContext *context, QUrl loginUrl);

    ZelmAuthServiceContext *m_context;
    SessionTokenCache *m_tokenCache = nullptr;
};

} // namespace zelm::auth
