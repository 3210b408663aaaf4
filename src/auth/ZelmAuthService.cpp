/*
 * Stores the user's session as one JSON item in the keychain, and loads, clears and migrates it.
 * Constructing a service may first copy the items of an old keychain location into the current
 * one; loadCachedSession then folds those separate items into the single session item. Signing out
 * writes a marker rather than just deleting, so that leftover old items cannot bring a session
 * back. Services on the same context share its lock, keychains and once-only flags. The lock must
 * be recursive, because loadCachedSession calls saveSession while holding it. Failures are logged
 * with keychain details, and the serious ones also go to the crash reporter.
 */
#include "auth/ZelmAuthService.h"

#include "auth/SessionTokenCache.h"
#include "auth/ZelmAuthError.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/ServiceHosts.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "platform/BrowserOpener.h"
#include "platform/Keychain.h"
#include "platform/SecretServiceKeychain.h"
#include "telemetry/Analytics.h"
#include "telemetry/AppVersion.h"
#include "telemetry/CrashReporter.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <variant>

namespace zelm::auth {

using platform::KeychainError;

namespace {

const Logger logger("ZelmAuthService");

// These names identify items already stored on users' machines; renaming one would make the
// existing item unreachable.
const QString sessionKey = QStringLiteral("zelm_session");
const QString legacyTokenKey = QStringLiteral("zelm_session_token");
const QString legacyEmailKey = QStringLiteral("zelm_session_email");
const QString legacyNameKey = QStringLiteral("zelm_session_name");
const QString migratedDefaultsKey = QStringLiteral("keychainAccessGroupMigrated");

// Written into the stored JSON and compared on load, so existing items depend on the exact
// spelling.
const QString stateSignedOut = QStringLiteral("signedOut");
const QString stateActive = QStringLiteral("active");

// The application's identifier, which the keychain service also is.
QString bundleIdentifier() { return QString::fromUtf8(platform::SecretServiceKeychain::appService); }
QString accessGroupText() { return QString::fromUtf8(platform::SecretServiceKeychain::appAccessGroup); }

// Null gives false, so before the application object exists no thread counts as the main thread.
bool onThreadOf(const QObject *object) { return object && QThread::currentThread() == object->thread(); }

bool onMainThread() { return onThreadOf(QCoreApplication::instance()); }

// Stands in for a missing keychain: every call fails as unreachable.
class UnavailableKeychain final : public platform::Keychain {
public:
    QByteArray readData(const QString &) override { fail(); }
    QString readText(const QString &) override { fail(); }
    void writeData(const QString &, const QByteArray &) override { fail(); }
    void writeText(const QString &, const QString &) override { fail(); }
    void remove(const QString &) override { fail(); }
    bool contains(const QString &) override { fail(); }
    int itemCount() override { fail(); }
    void checkWritable() override { fail(); }

private:
    // Being noreturn is what lets the overrides above leave out a return value.
    [[noreturn]] static void fail()
    {
        throw KeychainError(KeychainError::Kind::Unavailable, -1, "No keychain is configured.");
    }
};

// The session item's JSON: four optional texts. A member that is null counts
// as absent; one of another type makes the item undecodable.
struct SessionBlob {
    std::optional<QString> state;
    std::optional<QString> token;
    std::optional<QString> email;
    std::optional<QString> name;

    static SessionBlob active(const ZelmSession &session)
    {
        return {stateActive, session.sessionToken, session.email, session.name};
    }
    static SessionBlob signedOut() { return {stateSignedOut, std::nullopt, std::nullopt, std::nullopt}; }

    // Absent members are left out rather than written as null, so the signed-out marker is just
    // {"state":"signedOut"}.
    QByteArray encode() const
    {
        QJsonObject object;
        const auto put = [&object](const char *key, const std::optional<QString> &value) {
            if (value)
                object.insert(QLatin1String(key), *value);
        };
        put("state", state);
        put("token", token);
        put("email", email);
        put("name", name);
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

    // Nothing is returned for broken JSON, a non-object or a member of the wrong type:
    // {"token":null} decodes with no token, while {"token":5} fails as a whole. Unknown members
    // are ignored. Whether the decoded texts make up a session is decided by loadBlobState.
    static std::optional<SessionBlob> decode(const QByteArray &data)
    {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            return std::nullopt;
        const QJsonObject object = document.object();
        SessionBlob blob;
        const auto take = [&object](const char *key, std::optional<QString> &out) {
            const QJsonValue value = object.value(QLatin1String(key));
            if (value.isUndefined() || value.isNull())
                return true;
            if (!value.isString())
                return false;
            out = value.toString();
            return true;
        };
        if (!take("state", blob.state) || !take("token", blob.token) || !take("email", blob.email) ||
            !take("name", blob.name))
            return std::nullopt;
        return blob;
    }
};

// An exception_ptr can only be inspected by rethrowing it. The pointer must not be null, since
// rethrowing a null one is undefined. Errors other than KeychainError have no status.
std::optional<int> keychainStatus(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const KeychainError &e) {
        return e.status();
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

// NoItem and SignedOut are kept apart on purpose of the load path: only NoItem lets
// loadCachedSession fall back to the older items, while SignedOut forbids it.
struct ZelmAuthService::BlobState {
    struct NoItem {};
    struct SignedOut {};
    std::variant<NoItem, SignedOut, ZelmSession> value;
};

// Context

ZelmAuthServiceContext::ZelmAuthServiceContext(Dependencies dependencies) : m_deps(std::move(dependencies))
{
    if (!m_deps.keychain)
        m_deps.keychain = std::make_shared<UnavailableKeychain>();
    // Without defaults there is nowhere to record that the migration ran, so it is not due at all.
    m_migrationDue = m_deps.defaults && !m_deps.defaults->boolValue(migratedDefaultsKey, false);
}

ZelmAuthServiceContext &ZelmAuthServiceContext::shared()
{
    // The browser, defaults and crash reporter are borrowed as plain pointers and have to outlive
    // the context; the two keychains are held by it.
    return ServiceRoot::current().instance<ZelmAuthServiceContext>([] {
        Dependencies deps;
        deps.keychain = platform::SecretServiceKeychain::appLocation();
        deps.legacyKeychain = platform::SecretServiceKeychain::legacyLocation();
        deps.browser = &platform::BrowserOpener::shared();
        deps.defaults = &UserDefaults::standard();
        deps.crashReporter = &telemetry::CrashReporter::shared();
        deps.webOrigin = ServiceHosts::build().webOrigin;
        return std::make_unique<ZelmAuthServiceContext>(std::move(deps));
    });
}

// Writes directly on the thread that owns the defaults and queues the write from any other. The
// caller does not wait, and m_migrationDue is already false by then, so a delayed write cannot
// start a second migration in this process.
void ZelmAuthServiceContext::markMigrated()
{
    UserDefaults *defaults = m_deps.defaults;
    if (!defaults)
        return;
    if (onThreadOf(defaults)) {
        defaults->set(migratedDefaultsKey, true);
        return;
    }
    QMetaObject::invokeMethod(
        defaults, guarded(logger, "ZelmAuthService::markMigrated", [defaults] { defaults->set(migratedDefaultsKey, true); }),
        Qt::QueuedConnection);
}

// Construction

ZelmAuthService::ZelmAuthService() : ZelmAuthService(ZelmAuthServiceContext::shared()) {}

// The migration runs before the snapshot, so the item count logged there includes items that were
// just copied over.
ZelmAuthService::ZelmAuthService(ZelmAuthServiceContext &context) : m_context(&context)
{
    // The cache is a ServiceRoot instance, reachable on the main thread only;
    // constructions on workers use the one a main-thread construction found.
    m_tokenCache = context.m_tokenCache.load();
    if (!m_tokenCache && onMainThread() && ServiceRoot::exists()) {
        m_tokenCache = &SessionTokenCache::shared();
        context.m_tokenCache.store(m_tokenCache);
    }
    migrateKeychainIfNeeded();
    logEnvironmentSnapshotIfFirstThisLaunch();
}

// Uses the token cache only if an earlier construction has found it, and does not look for it.
// Unless told to run the startup work, it makes no keychain calls.
ZelmAuthService::ZelmAuthService(ZelmAuthServiceContext &context, Startup startup) : m_context(&context)
{
    m_tokenCache = context.m_tokenCache.load();
    if (startup == Startup::Run) {
        migrateKeychainIfNeeded();
        logEnvironmentSnapshotIfFirstThisLaunch();
    }
}

platform::Keychain &ZelmAuthService::keychain() const { return *m_context->m_deps.keychain; }

// Returns -1 when the count cannot be read. This keeps an unreadable keychain apart from an empty
// one, which the failure reports treat as a fresh install.
int ZelmAuthService::keychainItemCount()
{
    try {
        return keychain().itemCount();
    } catch (...) {
        return -1;
    }
}

// The session item

ZelmAuthService::BlobState ZelmAuthService::loadBlobState()
{
    QByteArray data;
    try {
        data = keychain().readData(sessionKey);
    } catch (const KeychainError &e) {
        if (e.isItemNotFound())
            return {BlobState::NoItem{}};
        throw;
    }
    const std::optional<SessionBlob> blob = SessionBlob::decode(data);
    // An undecodable item counts as signed out, not as missing, so the older items are not used in
    // its place.
    if (!blob) {
        logKeychainOpFailure(QStringLiteral("decode_blob"), std::make_exception_ptr(ZelmAuthError::noSession()));
        return {BlobState::SignedOut{}};
    }
    if (blob->state == stateSignedOut)
        return {BlobState::SignedOut{}};
    // All three texts must be present, but only the token must also be non-empty. The state is
    // compared with the signed-out marker alone, so a complete item with a missing or unknown
    // state still loads.
    if (blob->token && !blob->token->isEmpty() && blob->email && blob->name)
        return {ZelmSession{*blob->token, *blob->email, *blob->name}};
    return {BlobState::SignedOut{}};
}

// Returns the stored session or throws; being signed out is reported as a missing keychain item.
// The lock is held throughout, so a save or clear through the same context cannot fall between the
// reads and the conversion.
ZelmSession ZelmAuthService::loadCachedSession()
{
    std::lock_guard lock(m_context->m_sessionBlobLock);

    BlobState state;
    try {
        state = loadBlobState();
    } catch (...) {
        reportSessionLoadFailure(std::current_exception());
        throw;
    }
    // Throws before the older items are looked at, so any that survived a sign-out stay unused.
    if (std::holds_alternative<BlobState::SignedOut>(state.value))
        throw KeychainError::itemNotFound();
    // The session item has taken over, so leftover older items are deleted here, once per process.
    if (const ZelmSession *session = std::get_if<ZelmSession>(&state.value)) {
        purgeLegacyKeysOncePerProcess();
        return *session;
    }

    // No session item: the three items of older versions, all required.
    ZelmSession legacy;
    // The reads stop at the first failure. If the token exists but the email does not, the whole
    // load fails with the email's error and no partial session is returned.
    try {
        legacy.sessionToken = keychain().readText(legacyTokenKey);
        legacy.email = keychain().readText(legacyEmailKey);
        legacy.name = keychain().readText(legacyNameKey);
    } catch (...) {
        reportSessionLoadFailure(std::current_exception());
        throw;
    }

    // Read a second time because the lock does not cover other processes. A session or a
    // signed-out marker that appeared meanwhile must win over the older values instead of being
    // overwritten by them.
    BlobState again;
    try {
        again = loadBlobState();
    } catch (...) {
        reportSessionLoadFailure(std::current_exception());
        throw;
    }
    if (std::holds_alternative<BlobState::NoItem>(again.value)) {
        // The older items are deleted only after the save has succeeded. If the save throws, the
        // session is still returned, because its values were read in full.
        try {
            saveSession(legacy);
            deleteLegacyKeys();
        } catch (...) {
            // Logged and reported by saveSession; the legacy items stay for
            // the next try.
        }
        return legacy;
    }
    if (const ZelmSession *session = std::get_if<ZelmSession>(&again.value)) {
        purgeLegacyKeysOncePerProcess();
        return *session;
    }
    // The second read found the signed-out state, so the session assembled from the older items is
    // discarded.
    const std::exception_ptr missing = std::make_exception_ptr(KeychainError::itemNotFound());
    reportSessionLoadFailure(missing);
    std::rethrow_exception(missing);
}

void ZelmAuthService::persistSession(const ZelmSession &session) { saveSession(session); }

// Rethrows after reporting, so the caller learns that the session was not stored. The token cache
// is not updated here.
void ZelmAuthService::saveSession(const ZelmSession &session)
{
    std::lock_guard lock(m_context->m_sessionBlobLock);
    try {
        keychain().writeData(sessionKey, SessionBlob::active(session).encode());
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logKeychainOpFailure(QStringLiteral("save"), error);
        captureError(QStringLiteral("save_session"), error);
        throw;
    }
}

// Returns true once loadCachedSession can no longer find a session: either the marker was written,
// or both the session item and the older token are gone. The steps go from the strongest to the
// weakest, and the older items are deleted on each way out.
bool ZelmAuthService::clearSession()
{
    std::lock_guard lock(m_context->m_sessionBlobLock);
    // The cache goes first: whatever the keychain does, nobody borrows the
    // old token from memory any more.
    if (m_tokenCache)
        m_tokenCache->set(std::nullopt);

    // The marker is tried before deletion because it alone blocks the fallback to the older items,
    // even if removing those fails. Once it is written, the result of the clean-up no longer
    // matters.
    bool markerWritten = false;
    try {
        keychain().writeData(sessionKey, SessionBlob::signedOut().encode());
        markerWritten = true;
    } catch (...) {
        logKeychainOpFailure(QStringLiteral("clear_session_sentinel"), std::current_exception());
    }
    if (markerWritten) {
        deleteLegacyKeys();
        return true;
    }

    // Without a marker the item itself has to go. An item that is already missing is as good as
    // deleted; any other failure means the old session may still load, so the answer is false.
    try {
        keychain().remove(sessionKey);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!ZelmAuthError::isKeychainItemMissing(error)) {
            logKeychainOpFailure(QStringLiteral("clear_session_delete"), error);
            captureError(QStringLiteral("clear_session"), error);
            deleteLegacyKeys();
            return false;
        }
    }

    // With no session item and no marker, a load would fall back to the older items. It needs all
    // three of them, so losing the token is enough to prevent that.
    try {
        keychain().remove(legacyTokenKey);
    } catch (...) {
    }
    // Starts as true so that a failed lookup counts as a survivor: the sign-out is then reported
    // as failed rather than assumed.
    bool survived = true;
    try {
        survived = keychain().contains(legacyTokenKey);
    } catch (...) {
    }
    if (!survived) {
        deleteLegacyKeys();
        return true;
    }
    logKeychainOpFailure(QStringLiteral("clear_session_legacy_survivor"),
                         std::make_exception_ptr(ZelmAuthError::noSession()));
    deleteLegacyKeys();
    return false;
}

void ZelmAuthService::deleteLegacyKeys()
{
    // Each removal has its own try, so a missing or stubborn item does not keep the others from
    // being removed.
    for (const QString &key : {legacyTokenKey, legacyEmailKey, legacyNameKey}) {
        try {
            keychain().remove(key);
        } catch (...) {
        }
    }
}

// Both callers hold the session lock. The flag is set before the work, so a failed removal is not
// repeated until the next process.
void ZelmAuthService::purgeLegacyKeysOncePerProcess()
{
    if (m_context->m_legacyKeysPurgedThisProcess)
        return;
    m_context->m_legacyKeysPurgedThisProcess = true;
    deleteLegacyKeys();
}

void ZelmAuthService::reportSessionLoadFailure(const std::exception_ptr &error)
{
    // A lookup that fails also reads as "false", so these values mean "known to be present" rather
    // than proving absence.
    const auto has = [this](const QString &key) {
        try {
            return keychain().contains(key) ? QStringLiteral("true") : QStringLiteral("false");
        } catch (...) {
            return QStringLiteral("false");
        }
    };
    const Metadata presence{
        {QStringLiteral("has_blob"), has(sessionKey)},
        {QStringLiteral("has_session"), has(legacyTokenKey)},
        {QStringLiteral("has_email"), has(legacyEmailKey)},
        {QStringLiteral("has_name"), has(legacyNameKey)},
    };
    // No session item and none of the older versions' items: the user is
    // signed out (a first start, say), whatever else the location holds.
    // The normal case, not a failure.
    const bool noneStored = std::none_of(presence.cbegin(), presence.cend(),
                                         [](const QString &has) { return has == QLatin1String("true"); });
    // A missing-item error alone is not enough. If the older token is stored but its email is not,
    // the load also fails with a missing item, yet has_session is "true", so it is still reported
    // as a failure.
    const bool signedOut = ZelmAuthError::isKeychainItemMissing(error) && noneStored;
    // A desktop without a keyring has nothing stored: an expected state
    // (signing in says what is missing), not a failure to report.
    const bool noKeyring = ZelmAuthError::isKeychainUnavailable(error);
    logKeychainOpFailure(QStringLiteral("load"), error, presence, signedOut || noKeyring);

    // An unreadable keychain gives -1 here, which does not pass for the empty one tested below.
    const int count = keychainItemCount();
    // A missing item in an empty keychain is a fresh install, not a problem.
    if (signedOut || noKeyring || (ZelmAuthError::isKeychainItemMissing(error) && count == 0))
        return;
    QVariantMap extras;
    for (auto it = presence.cbegin(); it != presence.cend(); ++it)
        extras.insert(it.key(), it.value());
    extras.insert(QStringLiteral("keychain_item_count"), count);
    captureError(QStringLiteral("load_session"), error, extras);
}

// Migration and the first-launch snapshot

void ZelmAuthService::migrateKeychainIfNeeded()
{
    // Asked without the lock, which a worker holds across its keychain calls
    // for as long as the Secret Service takes to answer them: services are
    // made on the main thread too.
    if (!m_context->m_migrationDue)
        return;
    std::lock_guard lock(m_context->m_sessionBlobLock);
    // Asked again under the lock, because another thread may have run the migration while this one
    // waited.
    if (!m_context->m_migrationDue)
        return;
    // Recorded before the work: a migration that fails is not tried again.
    m_context->m_migrationDue = false;
    m_context->markMigrated();

    const auto has = [this](const QString &key) {
        try {
            return keychain().contains(key);
        } catch (...) {
            return false;
        }
    };
    // The current location already has something to go by, so the old one is not copied over it.
    // The signed-out marker is stored under the session key too, so it also stops an old session
    // from returning.
    if (has(sessionKey) || has(legacyTokenKey))
        return;
    platform::Keychain *legacy = m_context->m_deps.legacyKeychain.get();
    if (!legacy)
        return;

    QString token;
    // The token decides whether there is anything to move. The email and name are copied if they
    // can be read, though loadCachedSession later needs all three.
    try {
        token = legacy->readText(legacyTokenKey);
    } catch (...) {
        return; // nothing to migrate
    }
    const auto readOptional = [legacy](const QString &key) -> std::optional<QString> {
        try {
            return legacy->readText(key);
        } catch (...) {
            return std::nullopt;
        }
    };
    const std::optional<QString> email = readOptional(legacyEmailKey);
    const std::optional<QString> name = readOptional(legacyNameKey);

    // Copies under the older names and not as a session item; loadCachedSession does that
    // conversion on its next read. If a write fails, the function returns before the removals
    // below, so the old location keeps its items.
    try {
        keychain().writeText(legacyTokenKey, token);
        if (email)
            keychain().writeText(legacyEmailKey, *email);
        if (name)
            keychain().writeText(legacyNameKey, *name);
    } catch (...) {
        appLog(QStringLiteral("Keychain migration failed: ") + errorDescription(std::current_exception()),
               LogLevel::Error);
        return;
    }
    // Reached only when every write has succeeded. A removal that fails leaves a duplicate behind,
    // which does no harm to the migrated copy.
    for (const QString &key : {legacyTokenKey, legacyEmailKey, legacyNameKey}) {
        try {
            legacy->remove(key);
        } catch (...) {
        }
    }
    appLog(QStringLiteral("Keychain migrated to access group"), LogLevel::Info);
}

void ZelmAuthService::logEnvironmentSnapshotIfFirstThisLaunch()
{
    // The exchange hands back the previous value, so only the first caller sees false and goes on,
    // even when services are constructed on several threads at once.
    if (m_context->m_didLogEnvironment.exchange(true))
        return;
    const QString os = QSysInfo::prettyProductName();
    const Metadata metadata{
        {QStringLiteral("bundle_id"), bundleIdentifier()},
        {QStringLiteral("access_group"), accessGroupText()},
        {QStringLiteral("os_version"), os.isEmpty() ? QSysInfo::productVersion() : os},
        {QStringLiteral("app_version"), telemetry::AppVersion::current()},
        {QStringLiteral("build_number"), telemetry::AppVersion::buildNumber()},
        {QStringLiteral("keychain_item_count"), QString::number(keychainItemCount())},
    };
    appLog(QStringLiteral("Auth environment snapshot"), LogLevel::Info, metadata);
}

// Failure reporting

void ZelmAuthService::logKeychainOpFailure(const QString &op, const std::exception_ptr &error, const Metadata &extra,
                                           bool signedOut)
{
    const std::optional<int> status = keychainStatus(error);
    // The count swallows its own errors, so describing a keychain failure does not raise a second
    // one from that call.
    const int count = keychainItemCount();
    Metadata metadata{
        {QStringLiteral("op"), op},
        {QStringLiteral("os_status"), status ? QString::number(*status) : QStringLiteral("n/a")},
        {QStringLiteral("error_case"), errorCaseDescription(error)},
        {QStringLiteral("keychain_item_count"), QString::number(count)},
        {QStringLiteral("bundle_id"), bundleIdentifier()},
        {QStringLiteral("build_number"), telemetry::AppVersion::buildNumber()},
    };
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        metadata.insert(it.key(), it.value());
    // Nothing stored in an empty keychain is the normal first launch.
    const bool quiet =
        signedOut || (op == QLatin1String("load") && ZelmAuthError::isKeychainItemMissing(error) && count == 0);
    // The signedOut argument also carries the case of a missing keyring, so both expected states
    // are logged at debug level. A count of -1 does not match the empty-keychain test and stays an
    // error.
    appLog(QStringLiteral("Keychain op failed"), quiet ? LogLevel::Debug : LogLevel::Error, metadata);
}

// The extras are taken by value because the keychain status is added to them here. Without a
// reporter nothing is captured, but the callers have already logged the failure.
void ZelmAuthService::captureError(const QString &phase, const std::exception_ptr &error, QVariantMap extras)
{
    telemetry::CrashReporter *reporter = m_context->m_deps.crashReporter;
    if (!reporter)
        return;
    if (const std::optional<int> status = keychainStatus(error))
        extras.insert(QStringLiteral("os_status"), *status);
    const telemetry::CrashReporter::Tags tags{
        {QStringLiteral("subsystem"), QStringLiteral("auth")},
        {QStringLiteral("phase"), phase},
    };
    callSafely(logger, "Capturing a keychain error",
               [&] { reporter->captureError(errorDescription(error), tags, extras); });
}

void ZelmAuthService::appLog(const QString &message, LogLevel level, const Metadata &metadata)
{
    // The local log and the analytics record have separate level types, so each level is mapped
    // twice. Both start at Error, which is why that case only breaks.
    Logger::Level lineLevel = Logger::Level::Error;
    telemetry::Analytics::LogLevel recordLevel = telemetry::Analytics::LogLevel::Error;
    switch (level) {
    case LogLevel::Debug:
        lineLevel = Logger::Level::Debug;
        recordLevel = telemetry::Analytics::LogLevel::Debug;
        break;
    case LogLevel::Info:
        lineLevel = Logger::Level::Info;
        recordLevel = telemetry::Analytics::LogLevel::Info;
        break;
    case LogLevel::Warn:
        lineLevel = Logger::Level::Warning;
        recordLevel = telemetry::Analytics::LogLevel::Warn;
        break;
    case LogLevel::Error:
        break;
    }
    // The metadata is appended as compact JSON, giving a line such as: Keychain op failed
    // {"op":"save"}, with the remaining members in the same object.
    QString line = message;
    if (!metadata.isEmpty()) {
        QJsonObject object;
        for (auto it = metadata.cbegin(); it != metadata.cend(); ++it)
            object.insert(it.key(), it.value());
        line += QLatin1Char(' ') + QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    logger.write(lineLevel, line);

    // Keychain work runs on workers; the record is sent from the main thread
    // and nobody waits for it.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // The queued call runs later on the application object's thread, so the lambda captures
    // copies; references to the parameters would be dangling by then.
    QMetaObject::invokeMethod(app,
                              guarded(logger, "ZelmAuthService::appLog",
                                      [message, recordLevel, metadata] {
                                          // Checked when the call runs, not when it is queued,
                                          // because the service root may have gone in between.
                                          if (ServiceRoot::exists())
                                              telemetry::Analytics::shared().log(message, recordLevel,
                                                                                 QStringLiteral("auth"), metadata);
                                      }),
                              Qt::QueuedConnection);
}

} // namespace zelm::auth
