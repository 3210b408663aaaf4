#pragma once

// A private dbus-daemon (no service directories, so nothing installed is
// started), or a bus the test already runs, and python-dbusmock's
// notification server on it, run as a separate process. The test reads the
// server's calls and makes it send its signals.

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace zelm::test {

struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
};

class NotificationServer {
public:
    NotificationServer();
    ~NotificationServer();
    NotificationServer(const NotificationServer &) = delete;
    NotificationServer &operator=(const NotificationServer &) = delete;

    // The bus, from `configFile` (default: the tests' private bus);
    // false with `error` when it did not start.
    bool startBus(QString &error, const QString &configFile = {});
    // Or a bus already running at `address` (left running at the end);
    // false with `error` when it cannot be reached.
    bool useBus(const QString &address, QString &error);
    // The mock server with these capabilities (space-separated); true once
    // it answers.
    bool startServer(const QString &capabilities);

    // Any other program as the server (a real one), with the bus as its
    // session bus and `env` added; true once it answers.
    bool startProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env);

    // A new connection to the bus (closed with the object).
    QDBusConnection connect();
    // The test's own connection, for the calls below.
    QDBusConnection &control() { return *m_control; }

    std::vector<NotifyCall> notifyCalls();
    // The ids passed to CloseNotification, in order.
    std::vector<uint> closeCalls();
    void clearCalls();
    // Sends one of the server's signals from the server itself.
    void emitSignal(const QString &name, const QString &signature, const QVariantList &args);

private:
    bool waitUntilAnswering();
    QVariantList callsOf(const QString &method);
    QDBusMessage callMock(const QString &method, const QVariantList &args);

    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
    std::unique_ptr<QDBusConnection> m_control;
    std::unique_ptr<QProcess> m_server;
};

} // namespace zelm::test
