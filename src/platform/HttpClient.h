#pragma once

#include "core/Clock.h"
#include "core/Coro.h"
#include "core/HttpTransportError.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace zelm::platform {

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    // Sent in this order.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Duration timeout = std::chrono::seconds(60);
};

struct HttpResponse {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name, compared case-insensitively.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

// HTTP over Qt Network with time-outs on the injectable scheduler. Redirects
// are never followed (a 3xx is returned as it is), so a bearer token never
// travels to another origin. Main thread.
class HttpClient {
public:
    explicit HttpClient(Scheduler &scheduler);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Throws zelm::Cancelled when `cancel` fires (the request is aborted),
    // HttpTransportError when no response came (time-outs included).
    QCoro::Task<HttpResponse> send(HttpRequest request, CancellationToken cancel = {});

    // Fire and forget; a transport failure reaches `onFailure` on the main
    // thread. The response is not examined.
    void post(HttpRequest request, std::function<void(const HttpTransportError &)> onFailure = {});

    // Whether credentials may go to this address: https, or plain http to a
    // loopback host (the stand-in service in tests).
    static bool maySendCredentials(const QUrl &url);

    // `base` with `path` appended to its own path (a trailing "/" dropped).
    static QUrl withPath(const QUrl &base, const QString &path);

    // Over the system scheduler.
    static HttpClient &shared();

private:
    Scheduler *m_scheduler;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace zelm::platform
