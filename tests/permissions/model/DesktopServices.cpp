#include "DesktopServices.h"

#include "Wait.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QUuid>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace zelm::permissions::test {

namespace {

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

Xvfb::~Xvfb()
{
    stop(m_process);
}

QString Xvfb::start()
{
    // Xvfb picks a free display and writes its number to fd 1. The probes
    // connect and leave one at a time: without -noreset every last leave
    // resets the server, and a client arriving then may find no keymap.
    m_process.start(QStringLiteral(ZELM_XVFB), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                                                 QStringLiteral("-screen"), QStringLiteral("0"),
                                                 QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                                                 QStringLiteral("tcp")});
    if (!m_process.waitForStarted(10000))
        return {};
    if (!zelm::test::pumpUntil([&] {
            return m_process.canReadLine() || m_process.state() == QProcess::NotRunning;
        }))
        return {};
    const QString number = QString::fromUtf8(m_process.readLine()).trimmed();
    return number.isEmpty() ? QString() : QStringLiteral(":") + number;
}

PrivateSessionBus::~PrivateSessionBus()
{
    for (auto &mock : m_mocks)
        stop(*mock);
    for (const QString &name : m_connections)
        QDBusConnection::disconnectFromBus(name);
    stop(m_daemon);
}

bool PrivateSessionBus::start(QString &error)
{
    m_daemon.start(QStringLiteral(ZELM_DBUS_DAEMON),
                   {QStringLiteral("--config-file=") + QStringLiteral(ZELM_TEST_BUS_CONFIG), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000) || !m_daemon.waitForReadyRead(10000)) {
        error = QStringLiteral("dbus-daemon did not start; run scripts/setup");
        return false;
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty())
        error = QStringLiteral("dbus-daemon printed no address");
    return !m_address.isEmpty();
}

QDBusConnection PrivateSessionBus::connect()
{
    const QString name = QStringLiteral("permissions-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

bool PrivateSessionBus::startMock(const QStringList &args, const QString &service)
{
    return startPython(QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} + args, service);
}

bool PrivateSessionBus::startPython(const QStringList &args, const QString &service)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral("/usr/bin/python3"), args);
    if (!process->waitForStarted(10000))
        return false;
    QProcess *started = process.get();
    m_mocks.push_back(std::move(process));
    QDBusConnection bus = connect();
    return zelm::test::pumpUntil([&] {
        return started->state() == QProcess::NotRunning || bus.interface()->isServiceRegistered(service).value();
    }) && started->state() != QProcess::NotRunning;
}

SilentXServer::~SilentXServer()
{
    release();
    if (m_watchdog.joinable())
        m_watchdog.join();
}

QString SilentXServer::start()
{
    // Clients look for display N at the abstract socket "@/tmp/.X11-unix/XN"
    // first, then at the file /tmp/.X11-unix/XN. Listening on the abstract
    // name only leaves nothing on disk, even if the test dies. (A socket in
    // the test's own folder would be better, but libxcb here parses no path
    // as a display name.) A number whose file or lock exists belongs to an
    // X server of this machine; one whose abstract name is taken fails to
    // bind.
    for (int number = 600; number < 700; ++number) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))
            || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            continue;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return {};
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QByteArrayLiteral("/tmp/.X11-unix/X") + QByteArray::number(number);
        std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0 && ::listen(fd, 8) == 0) {
            m_socket = fd;
            m_watchdog = std::thread([this] {
                std::unique_lock lock(m_mutex);
                const bool released = m_released.wait_for(lock, zelm::test::waitBound, [this] { return m_socket < 0; });
                lock.unlock();
                if (!released)
                    release();
            });
            return QStringLiteral(":%1").arg(number);
        }
        ::close(fd);
    }
    return {};
}

void SilentXServer::release()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_socket < 0)
            return;
        // Closing the listener resets the connections it never accepted.
        ::close(m_socket);
        m_socket = -1;
    }
    m_released.notify_all();
}

PrivateSoundServer::~PrivateSoundServer()
{
    stop(m_process);
}

bool PrivateSoundServer::start(bool withOutput)
{
    if (!m_dir.isValid())
        return false;
    QStringList args = {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes")};
    // The output first: once the socket is there, so is its monitor.
    if (withOutput)
        args << QStringLiteral("-L") << QStringLiteral("module-null-sink sink_name=vsink");
    args << QStringLiteral("-L") << QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(QStringLiteral(ZELM_PULSEAUDIO), args);
    if (!m_process.waitForStarted(10000))
        return false;
    return zelm::test::pumpUntil([&] {
        return m_process.state() == QProcess::NotRunning || QFileInfo::exists(socket());
    }) && m_process.state() != QProcess::NotRunning;
}

} // namespace zelm::permissions::test
