/*
 * Runs a notification server as a child process on a D-Bus bus and lets a test read back the calls
 * that server received. A bus has to come first, through startBus or useBus, because both set the
 * address and open the control connection that the rest relies on. startServer and startProgram
 * then launch the server against that address and poll it until it answers. After that, reading
 * the log, clearing it and emitting signals are blocking calls over the control connection to the
 * mock's own interface.
 */
#include "NotificationServer.h"

#include "Wait.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcessEnvironment>
#include <QUuid>

namespace zelm::test {

namespace {
const QString serverName = QStringLiteral("org.freedesktop.Notifications");
const QString serverPath = QStringLiteral("/org/freedesktop/Notifications");
const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

// A variant from the mock's call log, with D-Bus containers opened.
QVariant unwrap(const QVariant &value)
{
    // Recurses because a variant may hold another variant. Arrays and maps still come back as
    // QDBusArgument, so callers demarshal those themselves.
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return unwrap(qvariant_cast<QDBusVariant>(value).variant());
    return value;
}
} // namespace

NotificationServer::NotificationServer() = default;

NotificationServer::~NotificationServer()
{
    // Qt keeps a named connection open until disconnectFromBus, so dropping the pointer alone
    // would not close it. The server stops before the daemon whose bus it uses. After useBus alone
    // m_daemon was never started, so its state is NotRunning and the outside bus is left alone.
    m_control.reset();
    for (const QString &name : m_connections)
        QDBusConnection::disconnectFromBus(name);
    if (m_server) {
        m_server->terminate();
        m_server->waitForFinished(10000);
    }
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(10000);
    }
}

bool NotificationServer::startBus(QString &error, const QString &configFile)
{
    const QString config = configFile.isEmpty() ? QStringLiteral(ZELM_TEST_BUS_CONFIG) : configFile;
    m_daemon.setProgram(QStringLiteral(ZELM_DBUS_DAEMON));
    // Without forking, the daemon stays the direct child of m_daemon, so terminate() reaches it.
    // The address arrives on its standard output, which is read below.
    m_daemon.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
    m_daemon.start();
    if (!m_daemon.waitForStarted(10000) || !m_daemon.waitForReadyRead(10000)) {
        error = QStringLiteral("dbus-daemon did not start; run scripts/setup");
        return false;
    }
    const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (address.isEmpty()) {
        error = QStringLiteral("dbus-daemon printed no address");
        return false;
    }
    return useBus(address, error);
}

bool NotificationServer::useBus(const QString &address, QString &error)
{
    m_address = address;
    m_control = std::make_unique<QDBusConnection>(connect());
    if (!m_control->isConnected()) {
        error = QStringLiteral("cannot connect to the bus at ") + address;
        return false;
    }
    return true;
}

QDBusConnection NotificationServer::connect()
{
    // Qt connection names are shared across the process, and reusing one returns the existing
    // connection. A fresh UUID makes each caller a separate peer on the bus.
    const QString name = QStringLiteral("notifications-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

bool NotificationServer::startServer(const QString &capabilities)
{
    // The text goes into the JSON unescaped, so it must hold no quotes or backslashes: "body
    // actions" gives {"capabilities": "body actions"}.
    const QString parameters = QStringLiteral(R"({"capabilities": "%1"})").arg(capabilities);
    return startProgram(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("-t"),
                         QStringLiteral("notification_daemon"), QStringLiteral("-p"), parameters},
                        {});
}

bool NotificationServer::startProgram(const QString &program, const QStringList &args,
                                      const QProcessEnvironment &extra)
{
    m_server = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(extra);
    // Inserted last so that neither the inherited environment nor `extra` can point the server at
    // another bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_server->setProcessEnvironment(env);
    m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server->start(program, args);
    if (!m_server->waitForStarted(10000))
        return false;
    return waitUntilAnswering();
}

bool NotificationServer::waitUntilAnswering()
{
    // Up once its methods answer (a mock takes the name before it has them).
    return pumpUntil([&] {
        // A server that has exited ends the wait at once instead of using up the timeout; the
        // state check after pumpUntil then turns that into false.
        if (m_server->state() == QProcess::NotRunning)
            return true;
        const QDBusMessage reply = m_control->call(QDBusMessage::createMethodCall(
            serverName, serverPath, serverName, QStringLiteral("GetCapabilities")));
        return reply.type() == QDBusMessage::ReplyMessage;
    }) && m_server->state() != QProcess::NotRunning;
}

QDBusMessage NotificationServer::callMock(const QString &method, const QVariantList &args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(serverName, serverPath, mockInterface, method);
    call.setArguments(args);
    return m_control->call(call);
}

QVariantList NotificationServer::callsOf(const QString &method)
{
    const QDBusMessage reply = callMock(QStringLiteral("GetMethodCalls"), {method});
    QVariantList calls;
    // A failed call gives the same empty list as a method that was never called.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return calls;
    // Const selects QDBusArgument's reading overloads of beginArray, endArray and their like; the
    // non-const ones are for writing.
    const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        qulonglong timestamp = 0;
        list.beginStructure();
        // Read only to move the cursor on to the arguments.
        list >> timestamp;
        QVariantList args;
        list.beginArray();
        while (!list.atEnd()) {
            QDBusVariant value;
            list >> value;
            args.append(unwrap(value.variant()));
        }
        list.endArray();
        list.endStructure();
        // Wrapped in a QVariant so one call stays one entry; appending the bare list would splice
        // its eight Notify arguments in as eight entries.
        calls.append(QVariant(args));
    }
    list.endArray();
    return calls;
}

std::vector<NotifyCall> NotificationServer::notifyCalls()
{
    std::vector<NotifyCall> found;
    for (const QVariant &entry : callsOf(QStringLiteral("Notify"))) {
        const QVariantList args = entry.toList();
        if (args.size() != 8)
            continue;
        NotifyCall call;
        call.appName = args[0].toString();
        call.replacesId = args[1].toUInt();
        call.appIcon = args[2].toString();
        call.summary = args[3].toString();
        call.body = args[4].toString();
        // Qt may already have turned the string array into a QStringList, so both forms are
        // accepted.
        call.actions = args[5].metaType() == QMetaType::fromType<QDBusArgument>()
                           ? qdbus_cast<QStringList>(args[5].value<QDBusArgument>())
                           : args[5].toStringList();
        const QVariantMap hints = qdbus_cast<QVariantMap>(args[6].value<QDBusArgument>());
        for (auto it = hints.cbegin(); it != hints.cend(); ++it)
            call.hints.insert(it.key(), unwrap(it.value()));
        call.expireTimeout = args[7].toInt();
        found.push_back(call);
    }
    return found;
}

std::vector<uint> NotificationServer::closeCalls()
{
    std::vector<uint> ids;
    // value(0) yields an invalid variant for an entry without arguments, which is recorded as id
    // 0.
    for (const QVariant &entry : callsOf(QStringLiteral("CloseNotification")))
        ids.push_back(entry.toList().value(0).toUInt());
    return ids;
}

void NotificationServer::clearCalls()
{
    callMock(QStringLiteral("ClearCalls"), {});
}

void NotificationServer::emitSignal(const QString &name, const QString &signature, const QVariantList &args)
{
    // The signal's arguments travel as one nested list, so EmitSignal gets four arguments however
    // many the signal has.
    callMock(QStringLiteral("EmitSignal"), {serverName, name, signature, QVariant(args)});
}

} // namespace zelm::test
