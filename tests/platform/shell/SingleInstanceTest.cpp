// One running application per session: a second real process hands its
// URLs and files to the first and exits.
#include "PrivateBus.h"

#include "platform/shell/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zelm;
using zelm::test::pumpUntil;

namespace {

// QProcess::waitForFinished answers false for a process that has already ended.
bool ended(QProcess &process)
{
    // NotRunning is tested first, so a process that is already gone answers true at once; the
    // others get up to 15 seconds. The wait blocks this thread without running its event loop, so
    // a test that hosts the primary itself must pump until the request has arrived before it calls
    // this.
    return process.state() == QProcess::NotRunning || process.waitForFinished(15000);
}

// Gives every test its own temporary directory, so its socket path is its own and neither another
// test nor an application running on the machine can answer there.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // A full path inside the temporary directory. It goes to the probes as their first
        // argument and to in-process instances as their name, which is how the two sides meet.
        socketName = dir.filePath(QStringLiteral("app.sock"));
        // The probes run in a folder known to the test, so the absolute form of a relative
        // argument can be predicted: notes/today.txt must come back as workDir plus
        // /notes/today.txt.
        QDir(dir.path()).mkpath(QStringLiteral("work"));
        workDir = dir.filePath(QStringLiteral("work"));
    }

    // Starts the probe; `wait` for it to end.
    std::unique_ptr<QProcess> launch(const QStringList &arguments)
    {
        // The caller owns the process. Destroying a QProcess that still runs kills it and waits
        // for it, so a test that stops early at an ASSERT leaves no probe behind.
        auto process = std::make_unique<QProcess>();
        process->setWorkingDirectory(workDir);
        // The probe's error output goes straight to the test's own, which keeps warnings out of
        // the standard output that the tests compare word for word.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The socket has to come first: the probe takes its first argument as the name and turns
        // the rest into the request.
        process->start(QStringLiteral(ZELM_SINGLE_INSTANCE_PROBE), QStringList{socketName} + arguments);
        return process;
    }

    // Returns the next line of the probe's output without its line break, or an empty string when
    // the probe ended or the time ran out without one.
    static QString readLine(QProcess &process)
    {
        // Stops early when the process ends, so a probe that exits with code 3 after a failed
        // claim makes the caller's comparison fail at once instead of after 15 seconds.
        pumpUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, std::chrono::milliseconds(15000));
        return QString::fromUtf8(process.readLine()).trimmed();
    }

    QTemporaryDir dir;
    QString socketName;
    QString workDir;
};

// Both sides are real processes here; the test sees them through their output and exit codes
// alone.
TEST_F(SingleInstanceTest, SecondProcessForwardsItsUrlAndFilesToTheFirstAndExits)
{
    auto first = launch({});
    // The probe prints this after its claim has succeeded, so from here on the second launch finds
    // a listener. Without the wait either process could become the primary.
    ASSERT_EQ(readLine(*first), QStringLiteral("primary"));

    // One argument of each kind: the option is dropped, the custom URL stays a URL, the relative
    // path is made absolute, and the file URL becomes a local path with %20 decoded to a space.
    auto second = launch({QStringLiteral("--some-option"), QStringLiteral("zelm-assistant://auth/callback?state=abc"),
                          QStringLiteral("notes/today.txt"), QStringLiteral("file:///tmp/with%20space.png")});
    ASSERT_TRUE(ended(*second));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(second->readAll()).trimmed(), QStringLiteral("forwarded"));

    // Text that is not JSON, or no line at all, parses to an empty object, so the comparisons
    // below fail instead of reading something invalid.
    const QJsonObject got = QJsonDocument::fromJson(readLine(*first).toUtf8()).object();
    EXPECT_EQ(got.value(QStringLiteral("urls")).toArray(),
              QJsonArray{QStringLiteral("zelm-assistant://auth/callback?state=abc")});
    // Relative paths are resolved where the second launch ran, not where the
    // first one did.
    EXPECT_EQ(got.value(QStringLiteral("files")).toArray(),
              (QJsonArray{workDir + QStringLiteral("/notes/today.txt"), QStringLiteral("/tmp/with space.png")}));
    // The primary probe quits by itself after its first request. Had it received none, its own 20
    // second timer would have ended it with code 4.
    ASSERT_TRUE(ended(*first));
    EXPECT_EQ(first->exitCode(), 0);
}

TEST_F(SingleInstanceTest, FirstInstanceInThisProcessReceivesALaterLaunch)
{
    SingleInstance instance(socketName);
    ASSERT_EQ(instance.claim(OpenRequest{}), SingleInstance::Outcome::primary);
    ASSERT_TRUE(instance.isListening());
    // No event loop runs between the claim and this line, so the spy is in place before the first
    // request can be delivered.
    QSignalSpy opened(&instance, &SingleInstance::openRequested);

    // No arguments: "show yourself".
    auto bare = launch({});
    // The primary lives in this thread and works while the event loop runs, so the request is
    // awaited by pumping before ended() may block the thread.
    ASSERT_TRUE(pumpUntil([&] { return opened.count() == 1; }));
    ASSERT_TRUE(ended(*bare));
    EXPECT_EQ(bare->exitCode(), 0);
    // A launch without arguments still emits the signal, with an empty request; the receiver has
    // to handle that case.
    EXPECT_TRUE(opened.at(0).at(0).value<OpenRequest>().isEmpty());

    auto withUrl = launch({QStringLiteral("zelm-assistant://open")});
    ASSERT_TRUE(pumpUntil([&] { return opened.count() == 2; }));
    ASSERT_TRUE(ended(*withUrl));
    EXPECT_EQ(withUrl->exitCode(), 0);
    EXPECT_EQ(opened.at(1).at(0).value<OpenRequest>().urls, QList<QUrl>{QUrl(QStringLiteral("zelm-assistant://open"))});
}

// Nothing orders the two launches, so either may win the socket. The checks therefore work out the
// roles from the output instead of fixing them.
TEST_F(SingleInstanceTest, TwoLaunchesAtOnceMakeOnePrimaryAndOneForwarder)
{
    auto a = launch({QStringLiteral("zelm-assistant://a")});
    auto b = launch({QStringLiteral("zelm-assistant://b")});
    // The winner exits cleanly once it has the other's request, so waiting for both to end covers
    // the whole exchange.
    ASSERT_TRUE(pumpUntil([&] {
        return a->state() == QProcess::NotRunning && b->state() == QProcess::NotRunning;
    }, std::chrono::milliseconds(20000)));
    const QString outA = QString::fromUtf8(a->readAll());
    const QString outB = QString::fromUtf8(b->readAll());
    // Code 0 from both rules out 3, a failed claim, and 4, a primary that nobody forwarded to.
    EXPECT_EQ(a->exitCode(), 0) << outA.toStdString();
    EXPECT_EQ(b->exitCode(), 0) << outB.toStdString();
    // One listened and printed the other's request; the other forwarded.
    const QString &primary = outA.startsWith(QLatin1String("primary")) ? outA : outB;
    // Compares addresses, not text: primary is a reference to one of the two strings, and this
    // picks the other. When neither output starts with "primary" the reference falls to outB, and
    // the startsWith check below reports it.
    const QString &forwarder = &primary == &outA ? outB : outA;
    const QString otherUrl = &primary == &outA ? QStringLiteral("zelm-assistant://b") : QStringLiteral("zelm-assistant://a");
    EXPECT_TRUE(primary.startsWith(QLatin1String("primary"))) << primary.toStdString();
    EXPECT_TRUE(primary.contains(otherUrl)) << primary.toStdString();
    EXPECT_EQ(forwarder.trimmed(), QStringLiteral("forwarded"));
}

TEST_F(SingleInstanceTest, SocketLeftByACrashedInstanceIsTakenOver)
{
    // A bound socket file with nobody listening, as a killed process leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketName);
    // Strictly less, so that a terminating zero still fits; the structure was zeroed above and the
    // copy leaves that byte alone.
    ASSERT_LT(size_t(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // Binding creates the socket file. As listen() is not called, a connection attempt to it is
    // refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    // Closing a Unix socket does not remove its file, which is the state this test needs.
    ASSERT_TRUE(QFile::exists(socketName));

    SingleInstance instance(socketName);
    // The file alone must not pass for a running instance: the claim has to end as primary, not as
    // forwarded or failed.
    EXPECT_EQ(instance.claim(OpenRequest{}, 1000), SingleInstance::Outcome::primary);
    EXPECT_TRUE(instance.isListening());
}

TEST_F(SingleInstanceTest, MalformedOrOversizedPeersAreDroppedAndLaterLaunchesStillServed)
{
    SingleInstance instance(socketName);
    ASSERT_EQ(instance.claim(OpenRequest{}), SingleInstance::Outcome::primary);
    QSignalSpy opened(&instance, &SingleInstance::openRequested);

    QByteArray huge("ZELM-OPEN/1\n");
    char length[4];
    // The length is big-endian: 10 * 1024 * 1024 is 0x00A00000. It starts with a zero byte, so the
    // append below must be given the count of 4 or it would stop there.
    qToBigEndian<quint32>(10u * 1024 * 1024, length);
    huge.append(length, 4);
    // Three ways to be wrong: text of another protocol, a correct first line announcing a 10 MiB
    // body that never follows, and more bytes than maxMessageBytes that do not start with the
    // magic.
    const QByteArray peers[] = {
        QByteArrayLiteral("GET / HTTP/1.1\r\n\r\n"),
        huge,
        QByteArray(SingleInstance::maxMessageBytes + 10, 'Z'),
    };
    for (const QByteArray &bytes : peers) {
        QLocalSocket peer;
        peer.connectToServer(socketName);
        // The system completes a local connection as soon as the socket listens, so this can
        // succeed before the primary has accepted it. That happens in the pumping below, which
        // drives both ends.
        ASSERT_TRUE(peer.waitForConnected(5000));
        peer.write(bytes);
        peer.flush();
        // The primary hangs up without an answer.
        EXPECT_TRUE(pumpUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; }));
        EXPECT_EQ(peer.readAll(), QByteArray());
    }
    // None of the three peers may surface as a request. It also gives the count of 1 awaited below
    // a known start.
    EXPECT_EQ(opened.count(), 0);

    auto later = launch({QStringLiteral("zelm-assistant://after")});
    ASSERT_TRUE(pumpUntil([&] { return opened.count() == 1; }));
    ASSERT_TRUE(ended(*later));
    EXPECT_EQ(later->exitCode(), 0);
}

TEST(SingleInstanceWire, DecodeAcceptsOnlyWellFormedRequestsWithinTheCaps)
{
    OpenRequest good;
    good.urls = {QUrl(QStringLiteral("zelm-assistant://cb?x=1"))};
    good.files = {QStringLiteral("/home/u/a b.txt")};
    OpenRequest decoded;
    // A round trip comes first, so the refusals below cannot pass merely because decode refuses
    // everything.
    ASSERT_TRUE(single_instance_wire::decode(single_instance_wire::encode(good), decoded));
    EXPECT_EQ(decoded.urls, good.urls);
    EXPECT_EQ(decoded.files, good.files);

    // Builds a correct header for a given body: the 12 byte magic line, then the body's size as
    // four big-endian bytes. Cases built with it alone are refused for their content, not their
    // framing.
    auto framed = [](const QByteArray &body) {
        QByteArray message("ZELM-OPEN/1\n");
        char length[4];
        qToBigEndian<quint32>(quint32(body.size()), length);
        message.append(length, 4);
        return message + body;
    };
    QStringList many;
    // The <= is deliberate: it makes maxEntries + 1 paths, one more than the cap.
    for (int i = 0; i <= SingleInstance::maxEntries; ++i)
        many << QStringLiteral("\"/f%1\"").arg(i);
    // The last three cases break the framing: one byte more than the header states, another
    // version in the magic, and a message shorter than the header. The wrong magic is given its
    // size, 12 + 4 + 2 = 18, because its length field contains zero bytes.
    const struct {
        const char *why;
        QByteArray message;
    } refused[] = {
        {"relative path", framed(R"({"urls":[],"files":["notes.txt"]})")},
        {"file URL among URLs", framed(R"({"urls":["file:///etc/passwd"],"files":[]})")},
        {"URL without scheme", framed(R"({"urls":["just-text"],"files":[]})")},
        {"not a string", framed(R"({"urls":[1],"files":[]})")},
        {"missing list", framed(R"({"urls":[]})")},
        {"not JSON", framed("urls")},
        {"too many entries", framed("{\"urls\":[],\"files\":[" + many.join(QLatin1Char(',')).toUtf8() + "]}")},
        {"length mismatch", framed(R"({"urls":[],"files":[]})") + "x"},
        {"wrong magic", QByteArray("ZELM-OPEN/2\n\0\0\0\2{}", 18)},
        {"truncated header", QByteArray("ZELM")},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.why);
        OpenRequest out;
        // Marks the output beforehand: a refused message must leave the caller's request as it
        // was, so this one entry has to survive.
        out.urls = {QUrl(QStringLiteral("untouched:x"))};
        EXPECT_FALSE(single_instance_wire::decode(c.message, out));
        EXPECT_EQ(out.urls.size(), 1);
    }
}

TEST(OpenRequestArguments, SortsUrlsFromFilesAndResolvesPathsInTheLaunchDirectory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The name also parses as a URL with the scheme "meeting". The file really exists in the
    // launch directory, and the request must list it as a file.
    QFile colon(dir.filePath(QStringLiteral("meeting:notes.txt")));
    ASSERT_TRUE(colon.open(QIODevice::WriteOnly));
    colon.close();

    // Of these nine arguments --hidden, the empty string and -- itself are dropped. After -- a
    // leading dash no longer marks an option, so -dash.txt counts as a file.
    const OpenRequest request = OpenRequest::fromArguments(
        {QStringLiteral("--hidden"), QStringLiteral("zelm-assistant://x"), QStringLiteral("https://example.org/a"),
         QStringLiteral("../up.txt"), QStringLiteral("meeting:notes.txt"), QStringLiteral("file:///abs/f.pdf"),
         QStringLiteral(""), QStringLiteral("--"), QStringLiteral("-dash.txt")},
        dir.path());
    EXPECT_EQ(request.urls,
              (QList<QUrl>{QUrl(QStringLiteral("zelm-assistant://x")), QUrl(QStringLiteral("https://example.org/a"))}));
    EXPECT_EQ(request.files, (QStringList{QDir::cleanPath(dir.path() + QStringLiteral("/../up.txt")),
                                          dir.filePath(QStringLiteral("meeting:notes.txt")),
                                          QStringLiteral("/abs/f.pdf"), dir.filePath(QStringLiteral("-dash.txt"))}));
    // Two URLs and four files, which allUrls returns together.
    EXPECT_EQ(request.allUrls().size(), 6);
    EXPECT_TRUE(OpenRequest::fromArguments({}, dir.path()).isEmpty());
}

} // namespace
