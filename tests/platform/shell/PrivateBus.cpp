/*
 * Runs a dbus-daemon as a child process and takes its address from its standard output. That
 * address then serves both the connections opened for tests and the mock services started as
 * further processes, so start() has to succeed before connect() or startMock(). Names and
 * processes are kept in members for the destructor to clean up.
 */
#include "PrivateBus.h"

#include "Wait.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QProcessEnvironment>
#include <QUuid>

namespace zelm::test {

PrivateBus::PrivateBus() = default;

// Takes things down in reverse order of dependence: connections, then mocks, then the daemon they
// all use. The state check covers a daemon that was never started or has already ended.
PrivateBus::~PrivateBus()
{
    for (const QString &name : m_connections)
        QDBusConnection::disconnectFromBus(name);
    for (auto &mock : m_mocks) {
        mock->terminate();
        mock->waitForFinished(10000);
    }
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(10000);
    }
}

bool PrivateBus::start(QString &error)
{
    m_daemon.setProgram(QStringLiteral(ZELM_DBUS_DAEMON));
    // Without forking, the daemon stays this QProcess's own child, so terminate() reaches it;
    // descriptor 1 sends the address to the output read below.
    m_daemon.setArguments({QStringLiteral("--config-file=" ZELM_TEST_DATA_DIR "/test-bus.conf"),
                           QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    m_daemon.start();
    if (!m_daemon.waitForStarted(10000) || !m_daemon.waitForReadyRead(10000)) {
        error = QStringLiteral("dbus-daemon did not start; run scripts/setup");
        return false;
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty()) {
        error = QStringLiteral("dbus-daemon printed no address");
        return false;
    }
    return true;
}

QDBusConnection PrivateBus::connect()
{
    // Qt returns the existing connection when a name is reused, so a fresh UUID is what makes each
    // call a separate one.
    const QString name = QStringLiteral("private-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

bool PrivateBus::startMock(const QString &templateName, const QString &service, const QString &parameters)
{
    auto mock = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    mock->setProcessEnvironment(env);
    // Lets the mock's Python errors show up in the test output.
    mock->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                          QStringLiteral("-t"), templateName};
    if (!parameters.isEmpty())
        arguments << QStringLiteral("-p") << parameters;
    mock->start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!mock->waitForStarted(10000))
        return false;
    QDBusConnection watcher = connect();
    const bool up = pumpUntil([&] {
        // Also stops waiting when the mock exits early, so the registration is asked again below
        // to tell success from a crash.
        return watcher.interface()->isServiceRegistered(service).value() || mock->state() == QProcess::NotRunning;
    }, std::chrono::milliseconds(20000));
    const bool registered = up && watcher.interface()->isServiceRegistered(service).value();
    // Kept even when registration failed, so the destructor still stops the process.
    m_mocks.push_back(std::move(mock));
    return registered;
}

} // namespace zelm::test
