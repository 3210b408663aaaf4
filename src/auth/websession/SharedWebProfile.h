#pragma once

#include "core/Clock.h"
#include "core/TaskGuard.h"

#include <QByteArray>
#include <QHash>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QWebEngineCookieStore;
class QWebEnginePage;
class QWebEngineProfile;

namespace zelm::auth {

// The one named, persistent Qt WebEngine profile that every web view of the
// signed-in web application uses, so they share one cookie store (the
// session the hand-over writes). Pages created on it must be destroyed
// before it: it is a ServiceRoot instance, so anything created after it
// goes first. Main thread.
class SharedWebProfile : public QObject {
    Q_OBJECT

public:
    static constexpr const char *defaultStorageName = "ZelmAssistant";
    // How long a cookie write or removal may take before it counts as failed.
    static constexpr Duration cookieTimeout = std::chrono::seconds(5);

    // Storage under the application's data folder, in
    // "QtWebEngine/<storageName>". Another name is for tests only: two
    // profiles must never share one.
    explicit SharedWebProfile(const QString &storageName = QString::fromLatin1(defaultStorageName));
    ~SharedWebProfile() override;
    SharedWebProfile(const SharedWebProfile &) = delete;
    SharedWebProfile &operator=(const SharedWebProfile &) = delete;

    static SharedWebProfile &shared();
    static QString storagePathFor(const QString &storageName);

    QWebEngineProfile &profile() const { return *m_profile; }
    QWebEngineCookieStore &cookieStore() const;

    // Writes one cookie, normalized (domain and path set; a domain without a
    // leading dot is host-only), and completes when the store reports it
    // added. Throws WebCookieStoreError when that does not happen within
    // `cookieTimeout` on `scheduler`, Cancelled when the profile goes
    // meanwhile. An already expired cookie is a deletion: nothing is waited for.
    QCoro::Task<void> writeCookie(QNetworkCookie cookie, Scheduler &scheduler);
    // Removes a cookie written through `writeCookie`, unless the store has
    // since taken another value under its name, domain and path (a newer
    // session's) or no longer holds it. Same failures as `writeCookie`.
    QCoro::Task<void> removeCookie(QNetworkCookie cookie, Scheduler &scheduler);

    // The value the store holds under that name, domain and path, as far as
    // its change reports since this profile was created tell.
    std::optional<QByteArray> storedValue(const QByteArray &name, const QString &domain, const QString &path) const;
    int storedCount() const { return int(m_seen.size()); }

    // A cookie's identity in the store: name, domain (case-insensitive), path.
    static QString keyOf(const QByteArray &name, const QString &domain, const QString &path);

private:
    std::unique_ptr<QWebEngineProfile> m_profile;
    // Loads about:blank once: the store takes cookies only after the
    // profile's network context exists, which the first navigation creates.
    QPointer<QWebEnginePage> m_warmUp;
    QHash<QString, QByteArray> m_seen;
    TaskGuard m_guard;
};

} // namespace zelm::auth
