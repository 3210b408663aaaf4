#pragma once

#include "core/Clock.h"
#include "core/TaskGuard.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWebEngineCookieStore;
class QWebEnginePage;
class QWebEngineProfile;

namespace zelm::auth {

// The Qt WebEngine profile of the current web session: every web view of the
// signed-in web application uses it, so they share one cookie store (the
// session the hand-over writes) and one set of website data. Made on first
// use after each `release`. With a signed-in account (setAccount) it is a
// named profile whose website data (local storage, IndexedDB, cache) stays
// on disk across launches, in a folder of the app's data folder named by a
// hash of the account id; without one it is off the record. Sign-out
// (`release`) and another account signing in delete the old account's
// folder, so nothing one account's pages stored reaches another. Never two
// profiles of one storage name in the process. A released profile is
// deleted only once the pages on it are gone. Main thread.
class SharedWebProfile : public QObject {
    Q_OBJECT

public:
    // How long a cookie write or removal may take before it counts as failed.
    static constexpr Duration cookieTimeout = std::chrono::seconds(5);

    // `dataRoot`: where the accounts' website data folders go.
    explicit SharedWebProfile(QString dataRoot = defaultDataRoot());
    ~SharedWebProfile() override;
    SharedWebProfile(const SharedWebProfile &) = delete;
    SharedWebProfile &operator=(const SharedWebProfile &) = delete;

    static SharedWebProfile &shared();

    // $XDG_DATA_HOME/zelm-assistant/WebProfiles.
    static QString defaultDataRoot();
    // The folder name of an account's website data: never the id itself.
    static QString storageKeyFor(const QString &accountId);

    // The signed-in account: the profiles made from now on keep its website
    // data on disk (an empty id: off the record). Every other account's
    // data is deleted, now or once its profile is gone. A profile in use
    // stays until it is released.
    void setAccount(const QString &accountId);
    std::optional<QString> storageKey() const { return m_storageKey; }
    QString storagePathFor(const QString &storageKey) const;
    // True when the current profile (made if need be) is off the record.
    bool isOffTheRecord();

    // The current session's profile, made on first use.
    QWebEngineProfile &profile();
    QWebEngineCookieStore &cookieStore();
    bool hasProfile() const { return m_profile != nullptr; }
    // Sessions started so far.
    int sessionCount() const { return m_sessions; }

    // A page on the current profile, tracked so that the profile outlives it.
    QWebEnginePage *createPage(QObject *parent = nullptr);
    // Tracks a page made elsewhere; a page on another profile is ignored.
    void adoptPage(QWebEnginePage *page);
    int livePageCount() const;

    // Ends the current session: its cookie writes still waiting end as
    // cancelled, its cookies are deleted at once, and the profile, with its
    // cache and storage, is deleted as soon as its pages are gone, waiting
    // at most `limit` on `scheduler`. Nothing the profile started is left
    // running on the engine when it goes. A profile whose pages outlive the
    // limit is never handed out again and goes with its last page; the
    // result is then false. Without a profile the result is true at once.
    QCoro::Task<bool> release(Duration limit, Scheduler &scheduler);

    // Writes one cookie into the current session's store, normalized (domain
    // and path set; a domain without a leading dot is host-only), and
    // completes when the store reports it added. Throws WebCookieStoreError
    // when that does not happen within `cookieTimeout` on `scheduler`,
    // Cancelled when the session is released or the profile goes meanwhile.
    // An already expired cookie is a deletion: nothing is waited for.
    QCoro::Task<void> writeCookie(QNetworkCookie cookie, Scheduler &scheduler);
    // Removes a cookie written through `writeCookie`, unless the store has
    // since taken another value under its name, domain and path (a newer
    // session's) or no longer holds it. Same failures as `writeCookie`.
    QCoro::Task<void> removeCookie(QNetworkCookie cookie, Scheduler &scheduler);

    // The value the current session's store holds under that name, domain
    // and path, as far as its change reports tell.
    std::optional<QByteArray> storedValue(const QByteArray &name, const QString &domain, const QString &path) const;
    int storedCount() const { return int(m_seen.size()); }

    // A cookie's identity in the store: name, domain (case-insensitive), path.
    static QString keyOf(const QByteArray &name, const QString &domain, const QString &path);

private:
    void startSession();
    void endSession();
    // Deletes the profile once its pages are gone, then runs `after`.
    static void deleteWhenPagesGone(QWebEngineProfile *profile, QList<QPointer<QWebEnginePage>> pages,
                                    std::function<void()> after = {});
    // Deletes every account folder but the current account's and those of
    // profiles still alive.
    void deleteOtherAccountsData();
    void deleteAccountData(const QString &storageKey);
    // The folder of the account's current website data, made if need be;
    // removes what earlier sign-ins of the account left.
    QString sessionFolderFor(const QString &storageKey);
    bool isProfileAlive(const QString &storageKey) const;

    QString m_dataRoot;
    std::optional<QString> m_storageKey;
    // The storage key of the current profile; none when off the record.
    std::optional<QString> m_profileKey;
    std::optional<QString> m_profilePath;
    // Named profiles made and not yet deleted, current or released.
    QHash<QString, QPointer<QObject>> m_named;
    QWebEngineProfile *m_profile = nullptr;
    // Lives exactly as long as the current session: cookie waits and the
    // store's change reports are tied to it.
    std::unique_ptr<QObject> m_session;
    // Loads about:blank once: the store takes cookies only after the
    // profile's network context exists, which the first navigation creates.
    QPointer<QWebEnginePage> m_warmUp;
    QList<QPointer<QWebEnginePage>> m_pages;
    QHash<QString, QByteArray> m_seen;
    int m_sessions = 0;
    TaskGuard m_guard;
};

} // namespace zelm::auth
