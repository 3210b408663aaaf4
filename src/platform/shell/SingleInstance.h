#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace zelm {

// What a launch asks the application to open: its command-line arguments,
// sorted into URLs and files. Files are absolute paths resolved in the
// launching process's working directory.
struct OpenRequest {
    QList<QUrl> urls;      // URLs with a scheme other than "file"
    QStringList files;     // local files (plain paths and file: URLs)

    bool isEmpty() const { return urls.isEmpty() && files.isEmpty(); }
    // In the order given: a URL for every entry (file URLs for files).
    QList<QUrl> allUrls() const;

    // Sorts `arguments` (without the program name); options ("-x",
    // "--name") are not entries. `workingDirectory` resolves relative paths.
    static OpenRequest fromArguments(const QStringList &arguments, const QString &workingDirectory);
};

// One running application per user session. The first process listens on a
// local socket only its user can reach; a later one hands its open request
// to it and exits. The request travels as a small framed message, capped in
// size and entry count, and nothing is read from the files it names.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // At most this many bytes and entries are accepted from a peer.
    static constexpr qint64 maxMessageBytes = 256 * 1024;
    static constexpr int maxEntries = 256;

    // `name` is the socket name; an absolute path places the socket there.
    explicit SingleInstance(QString name, QObject *parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/zelm-assistant.sock when the runtime folder exists,
    // else a name carrying the user id (in the temporary folder).
    static QString defaultName();

    enum class Outcome {
        primary,    // we listen now; later launches reach us
        forwarded,  // a running instance took the request: exit now
        failed,     // neither (the request is ours to handle; we run alone)
    };
    // Tries to hand `request` to a running instance (waiting at most
    // `timeoutMs` for its acknowledgement); when none answers, becomes the
    // one that listens. Blocks: call before the event loop starts.
    Outcome claim(const OpenRequest &request, int timeoutMs = 3000);

    bool isListening() const;
    QString serverPath() const;

    // One client's send, for tests and the forwarding path: true when the
    // primary acknowledged the request.
    static bool forward(const QString &name, const OpenRequest &request, int timeoutMs);

Q_SIGNALS:
    // A later launch asked to open this (on the main thread). An empty
    // request means "show yourself".
    void openRequested(const zelm::OpenRequest &request);

private:
    bool listen();
    void accept();
    void read(QLocalSocket *socket);

    QString m_name;
    std::unique_ptr<QLocalServer> m_server;
};

// The framing, shared by both ends (exposed for tests).
namespace single_instance_wire {
QByteArray encode(const OpenRequest &request);
// Parses one whole message; false when it is malformed or exceeds the caps.
bool decode(const QByteArray &message, OpenRequest &out);
} // namespace single_instance_wire

} // namespace zelm

Q_DECLARE_METATYPE(zelm::OpenRequest)
