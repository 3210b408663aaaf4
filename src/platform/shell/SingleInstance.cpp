/*
 * Lets one process per user serve later launches over a local socket. claim() takes a lock file,
 * uses forward() to try a process that is already listening, and listens itself when that fails.
 * On the listening side accept() admits clients, read() gathers each one's bytes until a whole
 * frame is there, and openRequested carries the decoded request out. A frame is a magic line, a
 * four-byte big-endian length and a JSON body.
 */
#include "platform/shell/SingleInstance.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

namespace zelm {

namespace {
const Logger logger("single-instance");

constexpr char magic[] = "ZELM-OPEN/1\n";
// sizeof also counts the closing NUL, hence the minus one: 12 bytes of magic, and 16 for the
// header with the length.
constexpr qsizetype magicSize = sizeof(magic) - 1;
constexpr qsizetype headerSize = magicSize + 4;
const QByteArray ack = QByteArrayLiteral("OK\n");

// At least two characters must stand before the colon, so "mailto:a" looks like a URL and "c:a"
// does not.
bool looksLikeUrl(const QString &argument)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(argument).hasMatch();
}

// The peer must run as our user: the socket's mode already says so, the
// kernel's credentials make sure.
bool peerIsOurUser(const QLocalSocket &socket)
{
    struct ucred cred {};
    socklen_t size = sizeof(cred);
    const auto fd = socket.socketDescriptor();
    if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return false;
    return cred.uid == ::getuid();
}
} // namespace

QList<QUrl> OpenRequest::allUrls() const
{
    // URLs come first and files after them, each in its own order, so a mixed command line is not
    // interleaved as typed.
    QList<QUrl> all = urls;
    for (const QString &file : files)
        all.append(QUrl::fromLocalFile(file));
    return all;
}

OpenRequest OpenRequest::fromArguments(const QStringList &arguments, const QString &workingDirectory)
{
    OpenRequest request;
    const QDir base(workingDirectory);
    bool optionsEnded = false;
    for (const QString &argument : arguments) {
        if (argument.isEmpty())
            continue;
        // Only the first "--" ends the options; a second one is taken as a file name. After it,
        // "-a.txt" in /home/u becomes /home/u/-a.txt.
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument.startsWith(QLatin1Char('-')))
            continue;
        // "name:with-colon.txt" that exists is a file, not a URL.
        if (looksLikeUrl(argument) && !QFileInfo::exists(base.absoluteFilePath(argument))) {
            const QUrl url(argument, QUrl::StrictMode);
            if (!url.isValid())
                continue;
            if (url.isLocalFile())
                request.files.append(QDir::cleanPath(url.toLocalFile()));
            else
                request.urls.append(url);
            continue;
        }
        request.files.append(QDir::cleanPath(base.absoluteFilePath(argument)));
    }
    return request;
}

namespace single_instance_wire {

QByteArray encode(const OpenRequest &request)
{
    QJsonArray urls;
    for (const QUrl &url : request.urls)
        urls.append(url.toString(QUrl::FullyEncoded));
    QJsonArray files;
    for (const QString &file : request.files)
        files.append(file);
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("urls"), urls}, {QStringLiteral("files"), files}}).toJson(
            QJsonDocument::Compact);
    QByteArray message(magic, magicSize);
    // The length covers the body alone. An empty request has the 22-byte body
    // {"files":[],"urls":[]}, so the length bytes are 00 00 00 16 in hex and the message is 38
    // bytes long.
    char length[4];
    qToBigEndian<quint32>(quint32(body.size()), length);
    message.append(length, 4);
    message.append(body);
    return message;
}

// Checks everything before touching `out`, which keeps its old value on false. One bad entry
// rejects the whole message.
bool decode(const QByteArray &message, OpenRequest &out)
{
    if (message.size() < headerSize || message.size() > SingleInstance::maxMessageBytes
        || !message.startsWith(QByteArray(magic, magicSize)))
        return false;
    const quint32 length = qFromBigEndian<quint32>(message.constData() + magicSize);
    if (qsizetype(length) != message.size() - headerSize)
        return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(message.mid(headerSize), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonValue urls = document.object().value(QStringLiteral("urls"));
    const QJsonValue files = document.object().value(QStringLiteral("files"));
    if (!urls.isArray() || !files.isArray())
        return false;
    if (urls.toArray().size() + files.toArray().size() > SingleInstance::maxEntries)
        return false;
    OpenRequest request;
    for (const QJsonValue &value : urls.toArray()) {
        const QUrl url(value.toString(), QUrl::StrictMode);
        if (!value.isString() || !url.isValid() || url.scheme().isEmpty() || url.isLocalFile())
            return false;
        request.urls.append(url);
    }
    for (const QJsonValue &value : files.toArray()) {
        const QString path = value.toString();
        // A relative path would be resolved in this process's working directory, not the sender's.
        if (!value.isString() || !QDir::isAbsolutePath(path) || path.contains(QChar(0)))
            return false;
        request.files.append(QDir::cleanPath(path));
    }
    out = std::move(request);
    return true;
}

} // namespace single_instance_wire

SingleInstance::SingleInstance(QString name, QObject *parent) : QObject(parent), m_name(std::move(name))
{
    // Queued connections need the type registered to carry the argument of openRequested.
    qRegisterMetaType<OpenRequest>();
}

// Defined here, where QLocalServer is complete: the header only declares it, and unique_ptr needs
// the full type to delete it.
SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + QStringLiteral("/zelm-assistant.sock");
    // Users share the temporary folder, so the id keeps their sockets apart: user 1000 gets
    // zelm-assistant-1000, and claim() locks zelm-assistant-1000.lock there.
    return QStringLiteral("zelm-assistant-%1").arg(::getuid());
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

QString SingleInstance::serverPath() const
{
    return m_server ? m_server->fullServerName() : QString();
}

// Connects, sends one frame and waits for the acknowledgement. `timeoutMs` applies to each wait on
// its own, so the whole call can take longer than that.
bool SingleInstance::forward(const QString &name, const OpenRequest &request, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(single_instance_wire::encode(request));
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray answer;
    // The three-byte answer may arrive in pieces. A peer that refuses aborts the connection, which
    // ends the wait with false.
    while (answer.size() < ack.size()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
        answer += socket.readAll();
    }
    return answer.startsWith(ack);
}

SingleInstance::Outcome SingleInstance::claim(const OpenRequest &request, int timeoutMs)
{
    // Two launches at once: the lock makes one of them the listener and the
    // other its first client, and keeps a stale socket from being removed
    // under a live server.
    const QString lockPath = (QDir::isAbsolutePath(m_name) ? m_name : QDir::tempPath() + QLatin1Char('/') + m_name)
                             + QStringLiteral(".lock");
    QLockFile lock(lockPath);
    lock.setStaleLockTime(0);
    const bool locked = lock.tryLock(timeoutMs);
    if (!locked)
        logger.warning(QStringLiteral("Could not take the single-instance lock; going on without it"));

    // The lock is held until this function returns, so the launch that gets it next finds listen()
    // already done.
    if (forward(m_name, request, timeoutMs))
        return Outcome::forwarded;
    return listen() ? Outcome::primary : Outcome::failed;
}

bool SingleInstance::listen()
{
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connectGuarded(m_server.get(), &QLocalServer::newConnection, this, logger, "SingleInstance::accept",
                   [this] { accept(); });
    if (m_server->listen(m_name))
        return true;
    // Nobody answered on it, so the socket is left over from a crash.
    QLocalServer::removeServer(m_name);
    if (m_server->listen(m_name))
        return true;
    logger.error(QStringLiteral("Cannot listen for later launches: %1").arg(m_server->errorString()));
    m_server.reset();
    return false;
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // Connected before the user check, so that refused clients are deleted too when abort()
        // disconnects them.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsOurUser(*socket)) {
            logger.warning(QStringLiteral("Refused a launch request from another user"));
            socket->abort();
            continue;
        }
        connectGuarded(socket, &QLocalSocket::readyRead, this, logger, "SingleInstance::read",
                       [this, socket] { read(socket); });
        // Bytes that came in before readyRead was connected may have raised their signal already.
        if (socket->bytesAvailable() > 0)
            read(socket);
    }
}

// Runs for each arrival of data. A partial frame waits in a property of its own socket, so clients
// do not mix.
void SingleInstance::read(QLocalSocket *socket)
{
    QByteArray buffer = socket->property("zelmBuffer").toByteArray();
    // Reading at most one byte past the cap is enough to notice an oversized message and keeps the
    // buffer bounded.
    buffer += socket->read(maxMessageBytes + 1 - buffer.size());
    const auto refuse = [&](const QString &why) {
        logger.warning(QStringLiteral("Dropped a launch request: %1").arg(why));
        socket->setProperty("zelmBuffer", QVariant());
        socket->abort();
    };
    if (buffer.size() > maxMessageBytes)
        return refuse(QStringLiteral("too large"));
    if (buffer.size() >= magicSize && !buffer.startsWith(QByteArray(magic, magicSize)))
        return refuse(QStringLiteral("not a launch request"));
    if (buffer.size() < headerSize) {
        socket->setProperty("zelmBuffer", buffer);
        return;
    }
    // A length field of 22 gives 16 + 22 = 38 bytes; with only 20 of them here, the buffer is kept
    // for the next call. A length over the cap is refused before its body is awaited.
    const qsizetype want = headerSize + qFromBigEndian<quint32>(buffer.constData() + magicSize);
    if (want > maxMessageBytes)
        return refuse(QStringLiteral("too large"));
    if (buffer.size() < want) {
        socket->setProperty("zelmBuffer", buffer);
        return;
    }
    OpenRequest request;
    if (buffer.size() != want || !single_instance_wire::decode(buffer, request))
        return refuse(QStringLiteral("malformed"));
    socket->setProperty("zelmBuffer", QVariant());
    // The answer goes out before the signal is emitted, so the launch at the other end need not
    // wait for the slots to open anything.
    socket->write(ack);
    socket->flush();
    socket->disconnectFromServer();
    logger.info(QStringLiteral("Later launch handed over %1 URL(s) and %2 file(s)")
                    .arg(request.urls.size())
                    .arg(request.files.size()));
    Q_EMIT openRequested(request);
}

} // namespace zelm

#include "moc_SingleInstance.cpp"
