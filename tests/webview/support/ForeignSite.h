/*
 * Accepts connections, collects each socket's bytes until the request head is complete, then
 * records the target, looks its path up among the pages and answers once before closing. All of it
 * happens in Qt signal handlers, so a test must keep its event loop turning for a page to be
 * served. A page has to be set before its request arrives, or the reply is a 404 with the body
 * "missing".
 */
#pragma once

// A foreign web site for pages to go to: plain HTTP on its own loopback
// address (127.0.0.2 unless told), another origin than the web application
// on 127.0.0.1. Serves the HTML pages the test gives by path (query ignored)
// and records every request's target, in order.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace zelm::webview::test {

class ForeignSite final : public QObject {
public:
    explicit ForeignSite(const QHostAddress &address = QHostAddress(QStringLiteral("127.0.0.2")))
    {
        connect(&m_server, &QTcpServer::newConnection, this, &ForeignSite::accept);
        // Port 0 lets the system pick a free port, which url() reads back from the server.
        m_listening = m_server.listen(address, 0);
    }

    bool isListening() const { return m_listening; }
    void setPage(const QByteArray &path, const QByteArray &html) { m_pages.insert(path, html); }
    QUrl url(const QString &pathAndQuery) const
    {
        return QUrl(QStringLiteral("http://%1:%2%3")
                        .arg(m_server.serverAddress().toString())
                        .arg(m_server.serverPort())
                        .arg(pathAndQuery));
    }
    QString origin() const { return url(QString()).toString(); }
    const QList<QByteArray> &targets() const { return m_targets; }
    // Requests whose path (without the query) is `path`.
    qsizetype requests(const QByteArray &path) const
    {
        qsizetype count = 0;
        // The query is cut off before comparing: "/chain?n=3" counts for "/chain".
        for (const QByteArray &target : m_targets)
            count += target.split('?').value(0) == path ? 1 : 0;
        return count;
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                QByteArray &buffer = m_buffers[socket];
                buffer += socket->readAll();
                // A request may arrive in pieces; the buffer keeps them between calls until the
                // blank line that ends the head.
                const qsizetype end = buffer.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                // "GET /chain?n=1 HTTP/1.1" gives "/chain?n=1". Taken before the buffer's entry is
                // removed, since the reference dies with it.
                const QByteArray target = buffer.left(buffer.indexOf("\r\n")).split(' ').value(1);
                m_buffers.remove(socket);
                m_targets.append(target);
                const QByteArray path = target.split('?').value(0);
                const bool found = m_pages.contains(path);
                const QByteArray body = found ? m_pages.value(path) : QByteArray("missing");
                socket->write("HTTP/1.1 " + QByteArray(found ? "200 OK" : "404 Not Found")
                              + "\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size())
                              + "\r\nConnection: close\r\n\r\n" + body);
                // Closes after the pending reply bytes are written.
                socket->disconnectFromHost();
            });
        }
    }

    QTcpServer m_server;
    bool m_listening = false;
    QMap<QByteArray, QByteArray> m_pages;
    QMap<QTcpSocket *, QByteArray> m_buffers;
    QList<QByteArray> m_targets;
};

} // namespace zelm::webview::test
