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
#include <set>

class QIODevice;
class QNetworkAccessManager;

namespace zelm::platform {

// How a redirect (a 3xx with a Location) is treated. By default none is
// followed: the 3xx is the response, so a bearer token never travels to
// another origin. A rule is an explicit opt-in; each hop is checked, and a
// hop it refuses fails the request (HttpTransportError::isRedirectRefused).
struct RedirectRule {
    // Optional: empty, never followed.
    std::function<bool(const QUrl &from, const QUrl &to)> follow;

    static RedirectRule never() { return {}; }
    // Same scheme, or http up to https; never from https down to http, never
    // to another scheme.
    static RedirectRule noDowngrade();
    // Only to addresses `accepts` takes (the first address's own rule).
    static RedirectRule onlyTo(std::function<bool(const QUrl &)> accepts);
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    // Sent in this order.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // When set, the body is read from here as the transfer goes (a file)
    // instead of `body`; open for reading. Kept alive until the transfer's
    // reply is gone.
    std::shared_ptr<QIODevice> bodyDevice;
    // The whole exchange.
    Duration timeout = std::chrono::seconds(60);
    // When set, no byte sent or received for this long also ends it.
    std::optional<Duration> idleTimeout;
    // When set, a body larger than this ends the exchange as soon as it is
    // announced (Content-Length) or has arrived: HttpTransportError with
    // isBodyTooLarge().
    std::optional<qint64> maxBodyBytes;
    // When set, the response body is written here as it arrives (a file
    // opened for writing) and HttpResponse::body stays empty, so a large
    // download never sits in memory. The cap counts the bytes written. A
    // write that fails ends the exchange: HttpTransportError with
    // isSinkFailed(). The caller closes the device.
    std::shared_ptr<QIODevice> responseSink;
    // How far the network layer reads ahead of us.
    qint64 readBufferBytes = 256 * 1024;
    RedirectRule redirects;
};

struct HttpResponse {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name, compared case-insensitively.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

// A request the server answered with an error status (500 to 599), as
// crash reports keep it: the address without its query, fragment and user
// information, and no header (they may carry credentials).
struct FailedHttpRequest {
    QByteArray method;
    QUrl url;
    int status = 0;

    static bool isFailureStatus(int status) { return status >= 500 && status <= 599; }
};

// The one way the app awaits an HTTP reply: Qt Network with time-outs on the
// injectable scheduler, cancellation, a redirect rule, a body cap, no
// cookies and no cache. Main thread.
//
// Lifetimes: every timer of a request is cancelled when its reply ends, in
// that same turn (an abort included), so a resumed request never touches the
// scheduler or the client. Destroying the client ends its requests in
// flight (they fail as cancelled transfers); the scheduler must outlive the
// client.
class HttpClient {
public:
    explicit HttpClient(Scheduler &scheduler);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Throws zelm::Cancelled when `cancel` fires (the request is aborted),
    // HttpTransportError when no usable response came (time-outs, a refused
    // redirect and a body over its cap included). Keep the task in a named
    // local before co_await.
    QCoro::Task<HttpResponse> send(HttpRequest request, CancellationToken cancel = {});

    // Fire and forget; a transport failure reaches `onFailure` on the main
    // thread. The response is not examined. Nothing is reported for a
    // request the client's destruction ends.
    void post(HttpRequest request, std::function<void(const HttpTransportError &)> onFailure = {});

    // Requests in flight.
    std::size_t pendingCount() const { return m_pending.size(); }

    // Told of every request a server answers with an error status, sent or
    // posted, on the main thread. Optional: without it nothing is told.
    void setFailedRequestObserver(std::function<void(const FailedHttpRequest &)> observer)
    {
        m_failedRequests = std::move(observer);
    }

    // Whether credentials may go to this address: https, or plain http to a
    // loopback host (the stand-in service in tests).
    static bool maySendCredentials(const QUrl &url);

    // `base` with `path` appended to its own path (a trailing "/" dropped).
    static QUrl withPath(const QUrl &base, const QString &path);

    // Over the system scheduler.
    static HttpClient &shared();

private:
    struct Exchange;
    std::shared_ptr<Exchange> start(HttpRequest request, CancellationToken cancel);
    void armIdle(const std::shared_ptr<Exchange> &exchange);
    void end(const std::shared_ptr<Exchange> &exchange);

    Scheduler *m_scheduler;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::set<std::shared_ptr<Exchange>> m_pending;
    std::function<void(const FailedHttpRequest &)> m_failedRequests;
};

} // namespace zelm::platform
