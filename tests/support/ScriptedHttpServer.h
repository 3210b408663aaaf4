/*
 * Runs a scripted HTTP server inside the test's own event loop. A new connection gets its own byte
 * buffer; once a whole request has arrived there, its target and body are recorded, the handler
 * chooses an Answer, and respond() writes it. Ordinary answers are written in one go and the
 * connection is then closed, while streamed ones are fed by a pump that the socket's bytesWritten
 * signal drives. The streaming counters belong to the server, not to a connection, and restart
 * with each streamed answer, so they describe the latest one.
 */
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>

namespace zelm::test {

// A plain HTTP/1.1 server on 127.0.0.1 answering as the test says. A route
// answers with a status, optional headers and a body; a streaming route keeps
// sending chunks until the client goes away, and counts what it wrote.
class ScriptedHttpServer final : public QObject {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        // Sent with Content-Length unless `chunked`.
        bool chunked = false;
        // Streams `streamChunk` repeatedly up to `streamTotal` bytes (0: without end).
        QByteArray streamChunk;
        qint64 streamTotal = 0;
        // Announced length of a streamed body (sent raw, not chunked); 0: chunked.
        qint64 declaredLength = 0;
        // Accepts the request and never answers.
        bool hang = false;
        // Sent after the status line, in this order.
        QList<QPair<QByteArray, QByteArray>> headers;

        static Answer with(int status, QByteArray body, bool chunked = false)
        {
            Answer answer;
            answer.status = status;
            answer.body = std::move(body);
            answer.chunked = chunked;
            return answer;
        }
        static Answer redirect(int status, QByteArray location)
        {
            Answer answer = with(status, {});
            answer.headers.append(QPair<QByteArray, QByteArray>("Location", std::move(location)));
            return answer;
        }
        static Answer hanging()
        {
            Answer answer;
            answer.hang = true;
            return answer;
        }
    };

    ScriptedHttpServer()
    {
        // Port 0 lets the system pick a free port, so tests can run side by side; url() reads the
        // chosen port back.
        connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::accept);
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    void setHandler(std::function<Answer(const QByteArray &path)> handler) { m_handler = std::move(handler); }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    int requests() const { return m_requests; }
    // The request targets, in order.
    const QList<QByteArray> &paths() const { return m_paths; }
    // The request bodies (by Content-Length), in order.
    const QList<QByteArray> &bodies() const { return m_bodies; }
    qint64 bytesStreamed() const { return m_streamed; }
    bool streamEndedByClient() const { return m_streamEndedByClient; }
    bool streamDone() const { return m_streamDone; }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            // A request may arrive over several readyRead signals, so its bytes gather on the
            // heap. The buffer goes when the socket is destroyed, and the socket deletes itself
            // once disconnected.
            auto *buffer = new QByteArray;
            connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                *buffer += socket->readAll();
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                // A body announced by Content-Length is read whole first.
                qsizetype length = 0;
                // For "Content-Length: 12" the name and colon take 15 characters; trimming the
                // rest also drops the "\r" that splitting at "\n" leaves. Without this header the
                // length stays 0.
                for (const QByteArray &field : buffer->left(end).split('\n')) {
                    if (field.toLower().startsWith("content-length:"))
                        length = field.mid(15).trimmed().toLongLong();
                }
                // The 4 is the blank line "\r\n\r\n" between headers and body.
                if (buffer->size() < end + 4 + length)
                    return;
                const QByteArray line = buffer->left(buffer->indexOf("\r\n"));
                m_bodies.append(buffer->mid(end + 4, length));
                buffer->clear();
                // "GET /a?b HTTP/1.1" gives "/a?b" as part 1, query included. value() yields an
                // empty target when the line has no second part.
                const QList<QByteArray> parts = line.split(' ');
                ++m_requests;
                m_paths.append(parts.value(1));
                // The request is counted and recorded before the handler runs, so a handler can
                // already see it in requests() and paths().
                respond(socket, m_handler ? m_handler(parts.value(1)) : Answer::with(404, "missing"));
            });
        }
    }

    void respond(QTcpSocket *socket, const Answer &answer)
    {
        if (answer.hang)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nContent-Type: image/png\r\n";
        for (const auto &[name, value] : answer.headers)
            head += name + ": " + value + "\r\n";
        // The body is framed in one of three ways: a stream with a declared length goes out raw,
        // other streams and `chunked` bodies use chunks, and the rest carry their exact size.
        const bool streaming = !answer.streamChunk.isEmpty();
        const bool raw = streaming && answer.declaredLength > 0;
        if (raw)
            head += "Content-Length: " + QByteArray::number(answer.declaredLength) + "\r\n";
        else if (streaming || answer.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else
            head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        if (!streaming) {
            if (answer.chunked) {
                // Chunk sizes are hexadecimal: a 26-byte body is announced as "1a", and the
                // zero-size chunk ends it.
                socket->write(QByteArray::number(answer.body.size(), 16) + "\r\n" + answer.body + "\r\n0\r\n\r\n");
            } else {
                socket->write(answer.body);
            }
            // Qt sends what is still queued before it closes the connection.
            socket->disconnectFromHost();
            return;
        }
        m_streamed = 0;
        m_streamEndedByClient = false;
        m_streamDone = false;
        QPointer<QTcpSocket> guarded(socket);
        // The server sets m_streamDone before its own close, so a disconnect or error seen earlier
        // is put down to the client.
        connect(socket, &QTcpSocket::disconnected, this, [this] {
            if (!m_streamDone)
                m_streamEndedByClient = true;
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this] {
            if (!m_streamDone)
                m_streamEndedByClient = true;
        });
        // Keep a little in flight at a time, so what was sent is what the
        // client was willing to take.
        auto pump = [this, guarded, answer, raw] {
            if (!guarded || guarded->state() != QAbstractSocket::ConnectedState || m_streamDone)
                return;
            // With 1000-byte chunks, nothing more is queued while over 4000 bytes wait unsent.
            if (guarded->bytesToWrite() > 4 * answer.streamChunk.size())
                return;
            // The total is checked between whole chunks: with 1000-byte chunks and a total of
            // 2500, three are sent and m_streamed ends at 3000.
            if (answer.streamTotal > 0 && m_streamed >= answer.streamTotal) {
                m_streamDone = true;
                if (!raw)
                    guarded->write("0\r\n\r\n");
                guarded->disconnectFromHost();
                return;
            }
            if (raw)
                guarded->write(answer.streamChunk);
            else
                guarded->write(QByteArray::number(answer.streamChunk.size(), 16) + "\r\n" + answer.streamChunk + "\r\n");
            m_streamed += answer.streamChunk.size();
        };
        // Each run of the pump writes at most one chunk, and the bytes leaving the socket trigger
        // the next run.
        connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        pump();
    }

    QTcpServer m_server;
    std::function<Answer(const QByteArray &)> m_handler;
    int m_requests = 0;
    QList<QByteArray> m_paths;
    QList<QByteArray> m_bodies;
    qint64 m_streamed = 0;
    bool m_streamEndedByClient = false;
    bool m_streamDone = false;
};

} // namespace zelm::test
