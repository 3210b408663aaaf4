#pragma once

// A scripted HTTP server on 127.0.0.1 standing in for the backend's file
// store: it records every request and answers each as the test says.

#include "HttpRequest.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace zelm::api::testing {

class UploadTestServer : public QObject {
public:
    struct Response {
        int status = 200;
        QByteArray body;
        // Sent as "Location" (for redirects).
        QByteArray location;
    };
    // No value: never answer.
    using Handler = std::function<std::optional<Response>(const standin::HttpRequest &)>;

    UploadTestServer();
    ~UploadTestServer() override;

    bool listen();
    QUrl url(const QString &path) const;

    Handler handler;
    std::vector<standin::HttpRequest> requests;

private:
    void onConnection();
    void onData(QTcpSocket *socket);

    QTcpServer *m_server;
    std::vector<std::pair<QTcpSocket *, QByteArray>> m_buffers;
};

} // namespace zelm::api::testing
