#include "auth/websession/SharedWebProfile.h"

#include "auth/websession/WebCookieStoreError.h"
#include "core/Coro.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/OneShot.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"
#include "platform/shell/GlShareContext.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>
#include <QStandardPaths>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace zelm::auth {

namespace {

const Logger logger("web-profile");

QString keyOfCookie(const QNetworkCookie &cookie)
{
    return SharedWebProfile::keyOf(cookie.name(), cookie.domain(), cookie.path());
}

// What the store is given for a normalized cookie: Qt's store turns a
// cookie's domain into a Domain attribute, which would widen a host-only
// cookie to the host's subdomains. A host-only cookie goes without a domain
// and with its host as the origin instead.
struct StoreWrite {
    QNetworkCookie cookie;
    QUrl origin;
};

StoreWrite forStore(const QNetworkCookie &cookie)
{
    if (cookie.domain().isEmpty() || cookie.path().isEmpty())
        throw std::invalid_argument("the cookie must be normalized against the address that set it");
    QString host = cookie.domain();
    const bool hostOnly = !host.startsWith(QLatin1Char('.'));
    if (!hostOnly)
        host.remove(0, 1);
    QUrl origin;
    origin.setScheme(cookie.isSecure() ? QStringLiteral("https") : QStringLiteral("http"));
    origin.setHost(host);
    origin.setPath(cookie.path());
    StoreWrite out{cookie, origin};
    if (hostOnly)
        out.cookie.setDomain(QString());
    return out;
}

enum class ChangeKind { Added, Removed };
enum class WaitResult { Seen, TimedOut, Gone };

// Waits for the store to report a change of one cookie (name, domain,
// path), for the time-out, or for the web session to end. Listens from its
// creation, so create it before asking the store for the change. Resumes
// from the event loop (OneShot), never inside the store's signal.
class CookieChangeWait {
public:
    CookieChangeWait(QWebEngineCookieStore &store, QObject &session, Scheduler &scheduler, QString key, ChangeKind kind,
                     Duration timeout)
        : m_state(std::make_shared<State>())
    {
        m_state->scheduler = &scheduler;
        std::weak_ptr<State> weak = m_state;
        const auto onChange = [weak, key](const QNetworkCookie &cookie) {
            if (keyOfCookie(cookie) == key)
                finish(weak.lock(), WaitResult::Seen);
        };
        // A change after the session ended is not this wait's.
        if (kind == ChangeKind::Added)
            m_state->change = connectGuarded(&store, &QWebEngineCookieStore::cookieAdded, &session, logger,
                                             "CookieChangeWait::cookieAdded", onChange);
        else
            m_state->change = connectGuarded(&store, &QWebEngineCookieStore::cookieRemoved, &session, logger,
                                             "CookieChangeWait::cookieRemoved", onChange);
        m_state->gone = connectGuarded(&session, &QObject::destroyed, QCoreApplication::instance(), logger,
                                       "CookieChangeWait::sessionEnded",
                                       [weak] { finish(weak.lock(), WaitResult::Gone); });
        m_state->timer = scheduler.schedule(timeout, [weak] { finish(weak.lock(), WaitResult::TimedOut); });
    }
    ~CookieChangeWait() { stop(m_state); }
    CookieChangeWait(const CookieChangeWait &) = delete;
    CookieChangeWait &operator=(const CookieChangeWait &) = delete;

    // Keep it in a named local before co_await.
    OneShot<WaitResult>::Awaiter outcome() const { return m_state->result.wait(); }

private:
    struct State {
        Scheduler *scheduler = nullptr;
        TimerId timer = 0;
        QMetaObject::Connection change;
        QMetaObject::Connection gone;
        OneShot<WaitResult> result;
    };

    static void stop(const std::shared_ptr<State> &state)
    {
        QObject::disconnect(state->change);
        QObject::disconnect(state->gone);
        if (state->timer)
            state->scheduler->cancel(std::exchange(state->timer, 0));
    }

    static void finish(const std::shared_ptr<State> &state, WaitResult result)
    {
        if (state && state->result.set(result))
            stop(state);
    }

    std::shared_ptr<State> m_state;
};

int liveCount(const QList<QPointer<QWebEnginePage>> &pages)
{
    return int(std::count_if(pages.begin(), pages.end(), [](const auto &page) { return !page.isNull(); }));
}

constexpr Duration pollInterval = std::chrono::milliseconds(20);

} // namespace

SharedWebProfile::SharedWebProfile(QString dataRoot) : m_dataRoot(std::move(dataRoot)) {}

SharedWebProfile::~SharedWebProfile()
{
    // The data stays on disk for the next launch.
    QWebEngineProfile *profile = std::exchange(m_profile, nullptr);
    QList<QPointer<QWebEnginePage>> pages = std::exchange(m_pages, {});
    endSession();
    if (profile)
        deleteWhenPagesGone(profile, pages);
}

QString SharedWebProfile::defaultDataRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/zelm-assistant/WebProfiles");
}

QString SharedWebProfile::storageKeyFor(const QString &accountId)
{
    const QByteArray digest = QCryptographicHash::hash(accountId.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(32));
}

QString SharedWebProfile::storagePathFor(const QString &storageKey) const
{
    return m_dataRoot + QLatin1Char('/') + storageKey;
}

void SharedWebProfile::setAccount(const QString &accountId)
{
    std::optional<QString> key;
    if (!accountId.isEmpty())
        key = storageKeyFor(accountId);
    if (key != m_storageKey)
        logger.notice(key ? QStringLiteral("Website data now kept for the signed-in account")
                          : QStringLiteral("Website data now off the record"));
    m_storageKey = key;
    deleteOtherAccountsData();
}

bool SharedWebProfile::isOffTheRecord() { return profile().isOffTheRecord(); }

bool SharedWebProfile::isProfileAlive(const QString &storageKey) const
{
    const auto it = m_named.constFind(storageKey);
    return it != m_named.cend() && !it.value().isNull();
}

void SharedWebProfile::deleteAccountData(const QString &storageKey)
{
    if (storageKey.isEmpty() || m_dataRoot.isEmpty())
        return;
    QDir folder(storagePathFor(storageKey));
    if (folder.exists() && !folder.removeRecursively())
        logger.warning(QStringLiteral("Could not delete all website data of a signed-out account"));
}

namespace {

const QString currentMarker = QStringLiteral("current");

// Removes a folder; a file the engine still writes may keep part of it.
void removeFolder(const QString &path)
{
    QDir folder(path);
    if (folder.exists() && !folder.removeRecursively())
        logger.warning(QStringLiteral("Could not delete all website data of a signed-out account yet"));
}

} // namespace

QString SharedWebProfile::sessionFolderFor(const QString &storageKey)
{
    // The account's data lives in one sub-folder named in "current". Sign-out
    // removes the marker at once, so whatever the engine still writes into
    // the old folder while it shuts down is never read again, and goes with
    // the next sweep.
    const QString accountFolder = storagePathFor(storageKey);
    QDir().mkpath(accountFolder);
    QFile marker(accountFolder + QLatin1Char('/') + currentMarker);
    QString id;
    if (marker.open(QIODevice::ReadOnly))
        id = QString::fromLatin1(marker.readAll()).trimmed();
    marker.close();
    static const QRegularExpression valid(QStringLiteral("^[0-9a-f]{16}$"));
    if (!valid.match(id).hasMatch()) {
        id = QUuid::createUuid().toString(QUuid::Id128).left(16);
        QSaveFile write(accountFolder + QLatin1Char('/') + currentMarker);
        if (write.open(QIODevice::WriteOnly)) {
            write.write(id.toLatin1());
            write.commit();
        }
    }
    // Leftovers of earlier sign-ins of this account.
    for (const QString &old : QDir(accountFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (old != id)
            removeFolder(accountFolder + QLatin1Char('/') + old);
    }
    return accountFolder + QLatin1Char('/') + id;
}

void SharedWebProfile::deleteOtherAccountsData()
{
    if (m_dataRoot.isEmpty())
        return;
    const QStringList folders = QDir(m_dataRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &key : folders) {
        if (key == m_storageKey || key == m_profileKey)
            continue;
        // A profile still in use goes first; its release deletes the data.
        if (isProfileAlive(key))
            continue;
        deleteAccountData(key);
    }
}

SharedWebProfile &SharedWebProfile::shared()
{
    return ServiceRoot::current().instance<SharedWebProfile>([] { return std::make_unique<SharedWebProfile>(); });
}

QWebEngineProfile &SharedWebProfile::profile()
{
    if (!m_profile)
        startSession();
    return *m_profile;
}

QWebEngineCookieStore &SharedWebProfile::cookieStore() { return *profile().cookieStore(); }

void SharedWebProfile::startSession()
{
    m_profileKey.reset();
    if (m_storageKey && isProfileAlive(*m_storageKey)) {
        // A released profile of this account still has pages: a second
        // profile of the same storage name would corrupt both.
        logger.warning(QStringLiteral("The account's previous web profile is still in use; this session is off the record"));
    } else if (m_storageKey) {
        m_profileKey = m_storageKey;
    }
    // The web engine wants the GL context its views share before its first profile.
    platform::createGlShareContext();
    if (m_profileKey) {
        const QString path = sessionFolderFor(*m_profileKey);
        m_profilePath = path;
        m_profile = new QWebEngineProfile(QStringLiteral("zelm-") + *m_profileKey);
        m_profile->setPersistentStoragePath(path + QStringLiteral("/storage"));
        m_profile->setCachePath(path + QStringLiteral("/cache"));
        m_named.insert(*m_profileKey, m_profile);
    } else {
        // No storage name: off the record, nothing reaches the disk.
        m_profile = new QWebEngineProfile();
    }
    m_session = std::make_unique<QObject>();
    m_seen.clear();
    ++m_sessions;

    QWebEngineCookieStore *store = m_profile->cookieStore();
    // Connected before anyone waits on the store, so the record is up to
    // date when a waiter sees the same report. Tied to the session: a late
    // report from a released profile changes nothing.
    QObject *session = m_session.get();
    connectGuarded(store, &QWebEngineCookieStore::cookieAdded, session, logger, "SharedWebProfile::cookieAdded",
                   [this](const QNetworkCookie &cookie) { m_seen.insert(keyOfCookie(cookie), cookie.value()); });
    connectGuarded(store, &QWebEngineCookieStore::cookieRemoved, session, logger, "SharedWebProfile::cookieRemoved",
                   [this](const QNetworkCookie &cookie) {
                       // An overwrite reports the old cookie removed before the new one
                       // is added; a late report of an older value changes nothing.
                       const auto it = m_seen.constFind(keyOfCookie(cookie));
                       if (it != m_seen.cend() && it.value() == cookie.value())
                           m_seen.erase(it);
                   });

    m_warmUp = new QWebEnginePage(m_profile);
    connectGuarded(m_warmUp.data(), &QWebEnginePage::loadFinished, session, logger,
                   "SharedWebProfile::warmUpLoaded", [this](bool ok) {
                       if (!ok)
                           logger.warning(QStringLiteral("the web profile's warm-up page did not load"));
                       if (m_warmUp)
                           m_warmUp->deleteLater();
                   });
    m_warmUp->load(QUrl(QStringLiteral("about:blank")));
}

void SharedWebProfile::endSession()
{
    // The warm-up page is ours alone; it goes before its profile.
    delete m_warmUp.data();
    m_seen.clear();
    // Wakes the session's cookie waits as cancelled.
    m_session.reset();
}

QWebEnginePage *SharedWebProfile::createPage(QObject *parent)
{
    auto *page = new QWebEnginePage(&profile(), parent);
    adoptPage(page);
    return page;
}

void SharedWebProfile::adoptPage(QWebEnginePage *page)
{
    if (!page || !m_profile || page->profile() != m_profile || page == m_warmUp || m_pages.contains(page))
        return;
    m_pages.removeAll(QPointer<QWebEnginePage>());
    m_pages.append(page);
}

int SharedWebProfile::livePageCount() const { return liveCount(m_pages); }

void SharedWebProfile::deleteWhenPagesGone(QWebEngineProfile *profile, QList<QPointer<QWebEnginePage>> pages,
                                           std::function<void()> after)
{
    if (after)
        connectGuarded(profile, &QObject::destroyed, QCoreApplication::instance(), logger,
                       "SharedWebProfile::profileGone", after);
    pages.removeAll(QPointer<QWebEnginePage>());
    if (pages.isEmpty()) {
        delete profile;
        return;
    }
    // The profile goes with the last of its pages.
    auto remaining = std::make_shared<int>(int(pages.size()));
    for (const auto &page : pages) {
        connectGuarded(page.data(), &QObject::destroyed, profile, logger, "SharedWebProfile::pageGone",
                       [profile, remaining] {
                           if (--*remaining == 0)
                               profile->deleteLater();
                       });
    }
}

QCoro::Task<bool> SharedWebProfile::release(Duration limit, Scheduler &scheduler)
{
    const TaskLife life = m_guard.life();
    QWebEngineProfile *profile = std::exchange(m_profile, nullptr);
    QList<QPointer<QWebEnginePage>> pages = std::exchange(m_pages, {});
    // From here on the next use gets a fresh profile, and nothing of this
    // session's cookie work lands anywhere.
    endSession();
    // Signed out: the account's data goes with its profile, and the next
    // profile is off the record until an account signs in.
    const std::optional<QString> releasedKey = std::exchange(m_profileKey, std::nullopt);
    const std::optional<QString> releasedPath = std::exchange(m_profilePath, std::nullopt);
    m_storageKey.reset();
    std::function<void()> forget;
    if (releasedKey && releasedPath) {
        // Never read again from here on; deleted once the profile is gone.
        QFile::remove(storagePathFor(*releasedKey) + QLatin1Char('/') + currentMarker);
        forget = [path = *releasedPath] { removeFolder(path); };
    }
    if (!profile)
        co_return true;
    // Signs out the pages that outlive the wait. The HTTP cache is left
    // alone: it is this profile's own (its session folder, or memory) and
    // goes with it. The engine finishes a cache clear on its IO thread, and
    // a profile deleted before then has the clear's completion read the
    // half-deleted profile (Qt WebEngine 6.4).
    profile->cookieStore()->deleteAllCookies();

    const MonotonicTime deadline = scheduler.now() + limit;
    while (liveCount(pages) > 0 && scheduler.now() < deadline) {
        auto wait = sleep(scheduler, std::min(pollInterval, deadline - scheduler.now()), life.token());
        try {
            co_await wait;
        } catch (const Cancelled &) {
            // This holder is going: its destructor cannot see this profile.
            deleteWhenPagesGone(profile, pages, forget);
            throw;
        }
    }
    const bool gone = liveCount(pages) == 0;
    if (!gone)
        logger.warning(QStringLiteral("Web session pages still open after the wait; the profile goes with them"));
    deleteWhenPagesGone(profile, pages, forget);
    co_return gone;
}

QString SharedWebProfile::keyOf(const QByteArray &name, const QString &domain, const QString &path)
{
    return QString::fromLatin1(name.toHex()) + QLatin1Char('|') + domain.toLower() + QLatin1Char('|') + path;
}

std::optional<QByteArray> SharedWebProfile::storedValue(const QByteArray &name, const QString &domain,
                                                        const QString &path) const
{
    const auto it = m_seen.constFind(keyOf(name, domain, path));
    if (it == m_seen.cend())
        return std::nullopt;
    return it.value();
}

QCoro::Task<void> SharedWebProfile::writeCookie(QNetworkCookie cookie, Scheduler &scheduler)
{
    auto life = m_guard.life();
    const StoreWrite write = forStore(cookie);
    const bool expired = !cookie.isSessionCookie() && cookie.expirationDate() <= QDateTime::currentDateTimeUtc();
    QWebEngineCookieStore &store = cookieStore();
    CookieChangeWait added(store, *m_session, scheduler, keyOfCookie(cookie), ChangeKind::Added, cookieTimeout);
    store.setCookie(write.cookie, write.origin);
    if (expired)
        co_return;
    auto outcome = added.outcome();
    const WaitResult result = co_await outcome;
    life.check();
    if (result == WaitResult::Gone)
        throw Cancelled();
    if (result == WaitResult::TimedOut) {
        logger.warning(QStringLiteral("the cookie store did not confirm the cookie %1 (domain %2, path %3)")
                           .arg(QString::fromLatin1(cookie.name()), cookie.domain(), cookie.path()));
        throw WebCookieStoreError();
    }
}

QCoro::Task<void> SharedWebProfile::removeCookie(QNetworkCookie cookie, Scheduler &scheduler)
{
    auto life = m_guard.life();
    const QString key = keyOfCookie(cookie);
    const auto held = m_seen.constFind(key);
    if (held == m_seen.cend() || held.value() != cookie.value())
        co_return;
    // An expired copy deletes exactly the cookie with that name, domain and
    // path; the store's own deletion by name would take same-named cookies
    // of other paths and parent domains with it.
    StoreWrite write = forStore(cookie);
    write.cookie.setValue(QByteArray());
    write.cookie.setExpirationDate(QDateTime::fromSecsSinceEpoch(1, Qt::UTC));
    QWebEngineCookieStore &store = cookieStore();
    CookieChangeWait removed(store, *m_session, scheduler, key, ChangeKind::Removed, cookieTimeout);
    store.setCookie(write.cookie, write.origin);
    auto outcome = removed.outcome();
    const WaitResult result = co_await outcome;
    life.check();
    if (result == WaitResult::Gone)
        throw Cancelled();
    if (result == WaitResult::TimedOut) {
        logger.warning(QStringLiteral("the cookie store did not confirm removing the cookie %1 (domain %2, path %3)")
                           .arg(QString::fromLatin1(cookie.name()), cookie.domain(), cookie.path()));
        throw WebCookieStoreError();
    }
}

} // namespace zelm::auth

#include "moc_SharedWebProfile.cpp"
