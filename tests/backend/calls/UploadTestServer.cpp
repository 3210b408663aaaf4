/*
 * Accepts connections on the loopback interface and answers HTTP requests from a script. Bytes
 * collect in one buffer per socket until a whole request can be parsed; it is then recorded and
 * passed to the handler, whose result is written back on the same connection. The handler should
 * be set before the first request, since without one the answer is 404.
 */
#include "UploadTestServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

namespace zelm::api::testing {

UploadTestServer::UploadTestServer() : m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &UploadTestServer::onConnection);
}

UploadTestServer::~UploadTestServer() = default;

bool UploadTestServer::listen()
{
    // Port 0 lets the system pick a free port, which url() reads back, so listen() must come
    // first.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

QUrl UploadTestServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->serverPort()).arg(path));
}

void UploadTestServer::onConnection()
{
    // One signal may stand for several waiting connections.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_buffers.emplace_back(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this,
                [this, socket] { std::erase_if(m_buffers, [socket](const auto &b) { return b.first == socket; }); });
    }
}

void UploadTestServer::onData(QTcpSocket *socket)
{
    auto it = std::find_if(m_buffers.begin(), m_buffers.end(), [socket](const auto &b) { return b.first == socket; });
    if (it == m_buffers.end())
        return;
    it->second += socket->readAll();
    // One read may hold several requests, or part of one; an incomplete rest stays buffered.
    for (;;) {
        standin::HttpRequest request;
        qsizetype consumed = 0;
        const auto parsed = standin::HttpRequest::parse(it->second, request, consumed);
        if (parsed == standin::HttpRequest::Parse::Incomplete)
            return;
        if (parsed != standin::HttpRequest::Parse::Complete) {
            socket->abort();
            return;
        }
        it->second.remove(0, consumed);
        requests.push_back(request);
        const std::optional<Response> response = handler ? handler(request) : Response{404, {}, {}};
        // The connection stays open, so the client sees silence instead of a close.
        if (!response)
            return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response->status) + " Scripted\r\n";
        out += "Content-Type: application/json\r\n";
        out += "Content-Length: " + QByteArray::number(response->body.size()) + "\r\n";
        if (!response->location.isEmpty())
            out += "Location: " + response->location + "\r\n";
        out += "\r\n" + response->body;
        socket->write(out);
    }
}

} // namespace zelm::api::testing
