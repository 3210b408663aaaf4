#pragma once

#include "core/Coro.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>

namespace zelm::platform {

// Waits for the Response of one portal Request object. The portal leaving
// the bus before it answers counts as an error (code 2).
class PortalRequestWatch : public QObject {
    Q_OBJECT
public:
    PortalRequestWatch(QDBusConnection connection, const QString &portalService);
    // Follows `requestPath` (again when the portal answers with another path).
    void follow(const QString &requestPath);
    // The answer, once it came (kept, so one that comes before anyone
    // awaits the signal is not lost).
    bool answered() const { return m_answered; }
    uint response() const { return m_response; }
    const QVariantMap &results() const { return m_results; }

Q_SIGNALS:
    void responded(uint response, const QVariantMap &results);

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap &results);

private:
    QDBusConnection m_connection;
    // Answers count only from the portal itself, not any peer of the bus.
    QString m_service;
    QDBusServiceWatcher m_watcher;
    QString m_path;
    bool m_answered = false;
    uint m_response = 2;
    QVariantMap m_results;
};

// What came of one portal request.
struct PortalAnswer {
    // The D-Bus error name when the portal refused the call itself (no
    // Request then); empty when the call went through.
    QString refusal;
    // The Response's code (0 success, 1 cancelled by the user, 2 other; 2
    // too when the portal left the bus or refused) and its results.
    uint response = 2;
    QVariantMap results;
};

// Makes the call that `send` returns (a portal method that answers with the
// path of a Request object, made with the option "handle_token" = `token`)
// and waits for that request's Response. The Response is subscribed before
// the call goes out: the bus routes it only once the match rule is in, and a
// quick portal answers before a rule sent after the call would arrive.
// Throws Cancelled, after an await, once `cancel` is cancelled.
QCoro::Task<PortalAnswer> awaitPortalRequest(QDBusConnection connection, QString portalService, QString token,
                                             std::function<QDBusPendingCall()> send,
                                             CancellationToken cancel = {});

} // namespace zelm::platform
