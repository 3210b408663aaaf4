// Nothing a test runs leaves this machine: the shared test entry preloads a
// guard into every test process and what it starts, which refuses what could
// reach another host and fails the running test, whoever runs it.
#include "NetworkGuard.h"
#include "Wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelm::test {
namespace {

// The probes below reach out on purpose; they run only as the child of the
// test that checks they fail. 192.0.2.0/24 and 198.51.100.0/24 are kept for
// documentation: no host answers there.
bool isNetworkProbe() { return qEnvironmentVariable("ZELM_NETWORK_GUARD_PROBE") == QLatin1String("1"); }

TEST(NetworkGuardProbe, DISABLED_ConnectsToAnotherHost)
{
    if (!isNetworkProbe())
        GTEST_SKIP();
    QTcpSocket socket;
    bool ended = false;
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, [&] { ended = true; });
    QObject::connect(&socket, &QAbstractSocket::connected, [&] { ended = true; });
    socket.connectToHost(QHostAddress(QStringLiteral("192.0.2.1")), 80);
    EXPECT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_NE(socket.state(), QAbstractSocket::ConnectedState);
}

TEST(NetworkGuardProbe, DISABLED_SendsADatagramToAnotherHost)
{
    if (!isNetworkProbe())
        GTEST_SKIP();
    QUdpSocket socket;
    EXPECT_EQ(socket.writeDatagram("x", QHostAddress(QStringLiteral("198.51.100.7")), 53), -1);
}

TEST(NetworkGuardProbe, DISABLED_LooksUpAName)
{
    if (!isNetworkProbe())
        GTEST_SKIP();
    EXPECT_TRUE(QHostInfo::fromName(QStringLiteral("example.com")).addresses().isEmpty());
}

TEST(NetworkGuardProbe, DISABLED_StartsAProgramThatLooksUpAName)
{
    if (!isNetworkProbe())
        GTEST_SKIP();
    QProcess getent;
    getent.start(QStringLiteral("getent"), {QStringLiteral("ahosts"), QStringLiteral("example.org")});
    ASSERT_TRUE(getent.waitForFinished(30000));
    EXPECT_NE(getent.exitCode(), 0);
}

TEST(NetworkGuardProbe, DISABLED_ReachesOnlyThisMachine)
{
    if (!isNetworkProbe())
        GTEST_SKIP();
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("localhost"), server.serverPort());
    EXPECT_TRUE(pumpUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    QUdpSocket datagrams;
    EXPECT_EQ(datagrams.writeDatagram("x", QHostAddress::LocalHost, server.serverPort()), 1);
    EXPECT_FALSE(QHostInfo::fromName(QStringLiteral("localhost")).addresses().isEmpty());
    // A name kept for tests exists nowhere: answered without a name server.
    EXPECT_TRUE(QHostInfo::fromName(QStringLiteral("app.zelm.test")).addresses().isEmpty());
    // A datagram socket connected to another host sends nothing: refused
    // quietly (Chromium asks whether IPv6 is routed this way).
    QUdpSocket probe;
    probe.connectToHost(QHostAddress(QStringLiteral("2001:db8::1")), 53);
    EXPECT_TRUE(pumpUntil([&] { return probe.state() != QAbstractSocket::ConnectingState; }));
    EXPECT_NE(probe.state(), QAbstractSocket::ConnectedState);
    QProcess getent;
    getent.start(QStringLiteral("getent"), {QStringLiteral("hosts"), QStringLiteral("127.0.0.1")});
    ASSERT_TRUE(getent.waitForFinished(30000));
}

struct Probe
{
    const char *name;
    const char *refused; // empty: the probe passes
};

constexpr Probe kProbes[] = {
    {"DISABLED_ConnectsToAnotherHost", "refused a connection to 192.0.2.1:80"},
    {"DISABLED_SendsADatagramToAnotherHost", "refused a datagram to 198.51.100.7:53"},
    {"DISABLED_LooksUpAName", "refused a lookup of the name \"example.com\""},
    {"DISABLED_StartsAProgramThatLooksUpAName", "refused a lookup of the name \"example.org\" (getent"},
    {"DISABLED_ReachesOnlyThisMachine", ""},
};

// Runs one probe as a child test process (through `wrapper`, when given) and
// checks it failed for what the guard refused, or passed.
void expectProbe(const Probe &probe, const QString &program, const QStringList &wrapper,
                 const QProcessEnvironment &env)
{
    SCOPED_TRACE(probe.name);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments = wrapper;
    arguments << program << QStringLiteral("--gtest_also_run_disabled_tests")
              << QStringLiteral("--gtest_filter=NetworkGuardProbe.") + QLatin1String(probe.name);
    child.start(arguments.takeFirst(), arguments);
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    if (*probe.refused) {
        EXPECT_NE(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("reached for another host while it ran: zelm network guard: ")
                                    + QLatin1String(probe.refused)))
            << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  FAILED  ] NetworkGuardProbe."))) << output.toStdString();
    } else {
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("zelm network guard"))) << output.toStdString();
    }
}

QProcessEnvironment probeEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZELM_NETWORK_GUARD_PROBE"), QStringLiteral("1"));
    return env;
}

TEST(NetworkGuardTest, EveryTestProcessRunsWithTheGuard)
{
    EXPECT_TRUE(NetworkGuard::isLoaded());
    EXPECT_TRUE(qEnvironmentVariable("LD_PRELOAD").contains(NetworkGuard::library()));
    EXPECT_TRUE(qEnvironmentVariable("ZELM_NETWORK_GUARD_REPORT").startsWith(QDir::homePath() + QLatin1Char('/')));
}

TEST(NetworkGuardTest, ATestThatReachesAnotherHostFails)
{
    for (const Probe &probe : kProbes)
        expectProbe(probe, QCoreApplication::applicationFilePath(), {}, probeEnvironment());
}

// Started by hand, the test executable preloads the guard itself.
TEST(NetworkGuardTest, ATestExecutableStartedWithoutTheGuardStartsAgainWithIt)
{
    QProcessEnvironment env = probeEnvironment();
    env.remove(QStringLiteral("LD_PRELOAD"));
    env.remove(QStringLiteral("ZELM_NETWORK_GUARD_REPORT"));
    expectProbe(kProbes[0], QCoreApplication::applicationFilePath(), {}, env);
}

// The test executable and the libraries of the build tree it runs on,
// copied where another user can read them (the build tree may be in a home
// only its owner enters); the copy's folder is theirs.
class CopyForAnotherUser
{
public:
    CopyForAnotherUser(uid_t uid, gid_t gid)
    {
        if (!m_dir.isValid())
            return;
        // The test's own folders, which hold the copy: others may pass through.
        for (QDir up(m_dir.path()); up.cdUp() && up.path().startsWith(QDir::homePath());) {
            struct stat info{};
            if (::stat(QFile::encodeName(up.path()).constData(), &info) == 0) {
                m_opened.append({up.path(), info.st_mode & 07777});
                ::chmod(QFile::encodeName(up.path()).constData(), (info.st_mode & 07777) | 0711);
            }
        }
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly))
            return;
        QStringList files{QCoreApplication::applicationFilePath()};
        for (const QByteArray &line : maps.readAll().split('\n')) {
            const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
            if (line.contains('/') && path.endsWith(QLatin1String(".so")) && !path.startsWith(QLatin1String("/usr/"))
                && !path.startsWith(QLatin1String("/lib")) && !files.contains(path))
                files << path;
        }
        for (const QString &file : files) {
            const QString copy = m_dir.filePath(QFileInfo(file).fileName());
            if (!QFile::copy(file, copy))
                return;
            QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ReadOther | QFile::ExeOther);
        }
        m_program = m_dir.filePath(QFileInfo(files.first()).fileName());
        m_ok = ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0;
        for (const char *name : {"home", "tmp"}) {
            const QByteArray folder = QFile::encodeName(m_dir.filePath(QLatin1String(name)));
            m_ok = m_ok && ::mkdir(folder.constData(), 0700) == 0 && ::chown(folder.constData(), uid, gid) == 0;
        }
    }
    ~CopyForAnotherUser()
    {
        for (const auto &[path, mode] : m_opened)
            ::chmod(QFile::encodeName(path).constData(), mode);
    }

    bool ok() const { return m_ok; }
    QString program() const { return m_program; }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QList<std::pair<QString, mode_t>> m_opened;
    QString m_program;
    bool m_ok = false;
};

// A user who may not make a network namespace of their own (as CI's root
// may): the guard holds all the same.
TEST(NetworkGuardTest, ATestThatReachesAnotherHostFailsForAnUnprivilegedUserToo)
{
    if (::geteuid() != 0) {
        // Already such a user: the test above is this case.
        for (const Probe &probe : kProbes)
            expectProbe(probe, QCoreApplication::applicationFilePath(), {}, probeEnvironment());
        return;
    }
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "no user \"nobody\" on this machine";
    CopyForAnotherUser copy(nobody->pw_uid, nobody->pw_gid);
    ASSERT_TRUE(copy.ok());

    QProcessEnvironment env = probeEnvironment();
    const QString home = copy.path(QStringLiteral("home"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("TMPDIR"), copy.path(QStringLiteral("tmp")));
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
                             "ZELM_NETWORK_GUARD_REPORT", "LSAN_OPTIONS"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), copy.path(QString()));
    env.insert(QStringLiteral("LD_PRELOAD"), copy.path(QFileInfo(NetworkGuard::library()).fileName()));
    // The suppressions file stays behind in the tree; the probes test no leaks.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));

    const QStringList asNobody{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                               QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups"),
                               QStringLiteral("--")};
    QProcess id;
    id.start(asNobody.first(), asNobody.mid(1) << QStringLiteral("id") << QStringLiteral("-u"));
    ASSERT_TRUE(id.waitForFinished(30000));
    ASSERT_EQ(id.readAllStandardOutput().trimmed(), QByteArray::number(nobody->pw_uid));
    for (const Probe &probe : kProbes)
        expectProbe(probe, copy.program(), asNobody, env);
}

} // namespace
} // namespace zelm::test
