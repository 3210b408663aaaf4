#pragma once

#include "HttpRequest.h"
#include "StandInBackend.h"

#include <QByteArray>
#include <QFile>
#include <QObject>

#include <memory>
#include <string>

class QTcpSocket;

namespace zelm::standin {

// One accepted TCP connection: HTTP/1.1 requests (keep-alive) until it is
// closed, or, when the first request is a sync upgrade, handed to the
// WebSocket server untouched.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(StandInBackend &backend, QTcpSocket *socket);

private:
    void onReadyRead();
    void routeUpgrade(const HttpRequest &head);
    // Returns false when the connection was closed.
    bool handle(const HttpRequest &request);
    void handleFunction(FunctionKind kind, const HttpRequest &request, bool close);
    // Returns false when the connection was closed or left hanging.
    bool handleRoute(const HttpHandler &handler, const HttpRequest &request, bool close);
    void respondRaw(const StandInHttpReply &reply, bool close);
    void respond(int status, const std::string &json, bool close);
    // Sends the next pieces of m_streaming while the socket has room.
    void streamMore();
    void respondError(int status, const char *code, const std::string &message, bool close);
    // Keeps the backend's count of requests left unanswered.
    void setHanging(bool hanging);

    StandInBackend &m_backend;
    QTcpSocket *m_socket;
    QByteArray m_buffer;
    bool m_firstRequest = true;
    // A route left a request unanswered: nothing more is read or written.
    bool m_hanging = false;
    // A file body being sent (see StandInHttpReply::bodyFile).
    std::unique_ptr<QFile> m_streaming;
    bool m_closeAfterStream = false;
};

} // namespace zelm::standin
