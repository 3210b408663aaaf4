#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QVariantMap>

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

} // namespace zelm::platform
