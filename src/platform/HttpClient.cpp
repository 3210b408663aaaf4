/*
 * Runs HTTP requests over Qt Network and turns each one into a single result: a response, a
 * transport error or a cancellation. start() creates an exchange, the record shared by the reply's
 * signals, the timers and the cancel hook, and keeps it in m_pending until it ends. The causes
 * that cut a request short go through Exchange::abort(), which notes the reason and aborts the
 * reply. The reply's finished signal then leads to end(), which stops the timers, picks the
 * outcome and completes the result that send() awaits. post() takes the same path with a callback
 * instead of an awaiting task.
 */
#include "platform/HttpClient.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/OneShot.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"

#include <QHostAddress>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>

namespace zelm::platform {

namespace {
const Logger logger("http");

// What ended a request before its reply did.
enum class Stop { none, timeout, cancelled, redirectRefused, tooLarge, sinkFailed, abandoned };
} // namespace

// State of one request. m_pending owns it while in flight, and signal and timer handlers hold only
// weak pointers, so none of them prolongs its life.
struct HttpClient::Exchange {
    QPointer<QNetworkReply> reply;
    CancellationToken cancel;
    std::uint64_t cancelHook = 0;
    // Zero means not running, here and for `idle`. Each timer clears its own id when it fires, so
    // end() cancels only those still waiting.
    TimerId deadline = 0;
    TimerId idle = 0;
    std::optional<Duration> idleLimit;
    std::optional<qint64> cap;
    RedirectRule redirects;
    // The address of the latest hop: the redirect rule gets it as `from`, and failure reports use
    // it.
    QUrl current;
    QByteArray method;
    QByteArray body;
    std::shared_ptr<QIODevice> sink;
    // Counts bytes given to the sink; without a sink, body.size() is measured against the cap
    // instead.
    qint64 received = 0;
    Stop stop = Stop::none;
    bool ended = false;
    OneShot<HttpResponse> result;
    std::function<void(const HttpTransportError &)> onFailure;

    void abort(Stop why)
    {
        if (ended)
            return;
        // The first reason wins. It has to be stored before reply->abort(), because aborting emits
        // finished and end() reads `stop` from there.
        if (stop == Stop::none)
            stop = why;
        // A finished reply has nothing left to stop (and aborting it would
        // finish it twice).
        if (reply && !reply->isFinished())
            reply->abort();
    }
    // Takes what has arrived, up to one byte over the cap.
    void take()
    {
        if (!reply || stop != Stop::none || !reply->isOpen())
            return;
        if (sink) {
            drainToSink();
            return;
        }
        if (!cap) {
            body += reply->readAll();
            return;
        }
        // Asking for one byte beyond the cap tells a body that just fits from one that is too
        // long. With a cap of 10 and 4 bytes held, up to 7 are read: a total of 10 is accepted, 11
        // stops the exchange.
        body += reply->read(*cap + 1 - body.size());
        if (body.size() > *cap || (reply->isFinished() && reply->bytesAvailable() > 0))
            abort(Stop::tooLarge);
    }
    // Hands what has arrived to the sink in read-buffer sized pieces.
    void drainToSink()
    {
        while (reply->bytesAvailable() > 0) {
            // The extra byte reaches the sink before the check below, so after a tooLarge failure
            // the device can hold cap + 1 bytes.
            const qint64 room = cap ? *cap + 1 - received : reply->bytesAvailable();
            const QByteArray piece = reply->read(std::min<qint64>(room, 1024 * 1024));
            // Without this, a read that yields nothing while bytes are still reported would loop
            // forever.
            if (piece.isEmpty())
                break;
            // A short write counts as a failure too; the rest of the piece is not retried.
            if (sink->write(piece) != piece.size()) {
                abort(Stop::sinkFailed);
                // Leave at once: abort() can run end() before it returns, and that clears `reply`,
                // which the loop condition dereferences.
                return;
            }
            received += piece.size();
            if (cap && received > *cap) {
                abort(Stop::tooLarge);
                return;
            }
        }
    }
};

RedirectRule RedirectRule::noDowngrade()
{
    // http to http, http to https and https to https pass; https to http is refused, as is a
    // target such as ftp.
    return {[](const QUrl &from, const QUrl &to) {
        const QString scheme = to.scheme().toLower();
        if (scheme == QLatin1String("https"))
            return true;
        return scheme == QLatin1String("http") && from.scheme().toLower() == QLatin1String("http");
    }};
}

RedirectRule RedirectRule::onlyTo(std::function<bool(const QUrl &)> accepts)
{
    // With an empty `accepts`, `follow` is still set, so a redirect fails the request, whereas
    // never() hands the 3xx back as the response.
    return {[accepts = std::move(accepts)](const QUrl &, const QUrl &to) { return accepts && accepts(to); }};
}

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const
{
    // nullopt means the header is absent; a header sent without a value gives an empty byte array.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

HttpClient::HttpClient(Scheduler &scheduler) : m_scheduler(&scheduler), m_network(std::make_unique<QNetworkAccessManager>())
{
    // Each exchange stands alone: no cookies kept between requests.
    m_network->setCookieJar(nullptr);
    m_network->setCache(nullptr);
}

HttpClient::~HttpClient()
{
    // End what is in flight while the scheduler is surely there; the waiting
    // tasks resume later from the event loop with a cancelled transfer.
    const auto pending = std::exchange(m_pending, {});
    // The set was swapped out first because end() erases from m_pending, which would otherwise
    // upset this loop. The callback goes before abort(), which may already run end() through the
    // finished signal; the explicit end() covers replies that had finished and does nothing for
    // the others.
    for (const auto &exchange : pending) {
        exchange->onFailure = nullptr;
        exchange->abort(Stop::abandoned);
        end(exchange);
    }
}

HttpClient &HttpClient::shared()
{
    return ServiceRoot::current().instance<HttpClient>([] { return std::make_unique<HttpClient>(Scheduler::system()); });
}

QUrl HttpClient::withPath(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString own = base.path();
    while (own.endsWith(QLatin1Char('/')))
        own.chop(1);
    url.setPath(own + path);
    return url;
}

bool HttpClient::maySendCredentials(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::shared_ptr<HttpClient::Exchange> HttpClient::start(HttpRequest request, CancellationToken cancel)
{
    auto exchange = std::make_shared<Exchange>();
    exchange->cancel = cancel;
    exchange->idleLimit = request.idleTimeout;
    exchange->cap = request.maxBodyBytes;
    exchange->redirects = std::move(request.redirects);
    exchange->current = request.url;
    exchange->method = request.method;
    exchange->sink = std::move(request.responseSink);

    QNetworkRequest out(request.url);
    // setRawHeader replaces an earlier value, so of two entries with the same name the last one is
    // sent.
    for (const auto &[name, value] : request.headers)
        out.setRawHeader(name, value);
    // Under the user-verified policy Qt waits at each hop for redirectAllowed, emitted below once
    // the rule agrees. Under the manual one the 3xx itself becomes the response.
    out.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     exchange->redirects.follow ? QNetworkRequest::UserVerifiedRedirectPolicy
                                                : QNetworkRequest::ManualRedirectPolicy);
    out.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    // Qt's own operation where there is one: a custom verb takes other paths
    // (a GET's bounded read-ahead among them).
    QIODevice *device = request.bodyDevice.get();
    QNetworkReply *reply = nullptr;
    // Verbs are compared case-sensitively. A GET or DELETE that carries a body, and verbs such as
    // PATCH, fall through to sendCustomRequest.
    if (request.method == "GET" && !device && request.body.isEmpty())
        reply = m_network->get(out);
    else if (request.method == "POST")
        reply = device ? m_network->post(out, device) : m_network->post(out, request.body);
    else if (request.method == "PUT")
        reply = device ? m_network->put(out, device) : m_network->put(out, request.body);
    else if (request.method == "DELETE" && !device && request.body.isEmpty())
        reply = m_network->deleteResource(out);
    else
        reply = device ? m_network->sendCustomRequest(out, request.method, device)
                       : m_network->sendCustomRequest(out, request.method, request.body);
    exchange->reply = reply;
    // The handler does nothing; its capture takes over ownership of the device, to which `device`
    // above is just a raw pointer.
    if (request.bodyDevice) {
        // The device is read until the reply is gone.
        connectGuarded(reply, &QObject::destroyed, reply, logger, "HttpClient.bodyDevice",
                       [device = std::move(request.bodyDevice)] {});
    }
    // Qt takes zero as no limit, which would let it buffer a whole body ahead of the reads here.
    reply->setReadBufferSize(request.readBufferBytes);
    // After post() returns, this set holds the only strong reference; without it the weak pointers
    // below would find nothing and the reply would never be ended.
    m_pending.insert(exchange);

    const std::weak_ptr<Exchange> weak = exchange;
    connectGuarded(reply, &QNetworkReply::readyRead, reply, logger, "HttpClient.readyRead", [weak] {
        if (auto ex = weak.lock(); ex && !ex->ended)
            ex->take();
    });
    if (exchange->cap) {
        // Rejects an oversized body from its announced length, before it is read. A missing or
        // unreadable Content-Length leaves `known` false, and the cap is then enforced as bytes
        // arrive.
        connectGuarded(reply, &QNetworkReply::metaDataChanged, reply, logger, "HttpClient.metaDataChanged", [weak] {
            auto ex = weak.lock();
            if (!ex || ex->ended || !ex->reply)
                return;
            bool known = false;
            const qint64 announced = ex->reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known && announced > *ex->cap)
                ex->abort(Stop::tooLarge);
        });
    }
    if (exchange->redirects.follow) {
        connectGuarded(reply, &QNetworkReply::redirected, reply, logger, "HttpClient.redirected", [weak](const QUrl &target) {
            auto ex = weak.lock();
            if (!ex || ex->ended || !ex->reply)
                return;
            // Each hop is judged against the one before it: for A to B to C the rule sees (A, B),
            // then (B, C).
            if (ex->redirects.follow(ex->current, target)) {
                ex->current = target;
                Q_EMIT ex->reply->redirectAllowed();
            } else {
                ex->abort(Stop::redirectRefused);
            }
        });
    }
    if (exchange->idleLimit) {
        const auto progressed = [this, weak](qint64, qint64) {
            if (auto ex = weak.lock(); ex && !ex->ended)
                armIdle(ex);
        };
        connectGuarded(reply, &QNetworkReply::uploadProgress, reply, logger, "HttpClient.uploadProgress", progressed);
        connectGuarded(reply, &QNetworkReply::downloadProgress, reply, logger, "HttpClient.downloadProgress", progressed);
        // Armed straight away, so a server that never sends a byte also runs into the limit.
        armIdle(exchange);
    }
    // Set once and not renewed by progress or redirects, so it bounds the whole exchange even
    // while data keeps flowing.
    exchange->deadline = m_scheduler->schedule(request.timeout, [weak] {
        if (auto ex = weak.lock()) {
            ex->deadline = 0;
            ex->abort(Stop::timeout);
        }
    });
    exchange->cancelHook = cancel.onCancel([weak] {
        const auto ex = weak.lock();
        if (!ex || !ex->reply)
            return;
        // May come from another thread: abort on the reply's own.
        QMetaObject::invokeMethod(ex->reply.data(), guarded(logger, "HttpClient.cancel", [weak] {
            // Locked again because a queued call may run after the exchange has ended; abort()
            // then returns without effect.
            if (auto ex = weak.lock())
                ex->abort(Stop::cancelled);
        }), Qt::AutoConnection);
    });
    // Ends in the reply's own turn: timers go before anything resumes.
    connectGuarded(reply, &QNetworkReply::finished, reply, logger, "HttpClient.finished", [this, weak] {
        if (auto ex = weak.lock())
            end(ex);
    });
    return exchange;
}

void HttpClient::armIdle(const std::shared_ptr<Exchange> &exchange)
{
    // Progress replaces the running timer: with a limit of 30 s and data at 20 s, the timeout
    // moves from 30 s to 50 s.
    if (exchange->idle != 0)
        m_scheduler->cancel(exchange->idle);
    const std::weak_ptr<Exchange> weak = exchange;
    exchange->idle = m_scheduler->schedule(*exchange->idleLimit, [weak] {
        if (auto ex = weak.lock()) {
            ex->idle = 0;
            ex->abort(Stop::timeout);
        }
    });
}

void HttpClient::end(const std::shared_ptr<Exchange> &exchange)
{
    if (exchange->ended)
        return;
    // Collects the last bytes. This must come before `ended` is set, since abort() ignores an
    // ended exchange and a body found too large here would pass as complete.
    exchange->take();
    exchange->ended = true;
    // The set may drop its last reference here, so callers must pass a shared_ptr of their own and
    // not the element inside m_pending.
    m_pending.erase(exchange);
    if (exchange->deadline != 0)
        m_scheduler->cancel(std::exchange(exchange->deadline, 0));
    if (exchange->idle != 0)
        m_scheduler->cancel(std::exchange(exchange->idle, 0));
    exchange->cancel.removeCallback(std::exchange(exchange->cancelHook, 0));

    QNetworkReply *reply = exchange->reply.data();
    const QVariant status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
    const int error = reply ? int(reply->error()) : int(QNetworkReply::OperationCanceledError);
    HttpResponse response;
    if (reply) {
        response.headers = reply->rawHeaderPairs();
        // end() often runs inside this reply's own finished signal, so deleting it directly would
        // destroy the object that is still emitting.
        reply->deleteLater();
    }
    exchange->reply.clear();
    // The caller's device is the caller's again.
    exchange->sink.reset();

    std::exception_ptr failure;
    switch (exchange->stop) {
    case Stop::cancelled: failure = std::make_exception_ptr(Cancelled()); break;
    case Stop::timeout: failure = std::make_exception_ptr(HttpTransportError::timeout()); break;
    case Stop::redirectRefused: failure = std::make_exception_ptr(HttpTransportError::redirectRefused()); break;
    case Stop::tooLarge:
        failure = std::make_exception_ptr(HttpTransportError::bodyTooLarge(status.isValid() ? status.toInt() : 0));
        break;
    case Stop::sinkFailed: failure = std::make_exception_ptr(HttpTransportError::sinkFailed()); break;
    case Stop::abandoned:
        failure = std::make_exception_ptr(HttpTransportError::fromNetworkError(int(QNetworkReply::OperationCanceledError)));
        break;
    case Stop::none:
        // Having a status is what counts as a response: a 404 or 500 is returned to the caller
        // even though Qt also reports an error for it. Without a status, as when the connection is
        // refused, the network error is used.
        if (!status.isValid())
            failure = std::make_exception_ptr(HttpTransportError::fromNetworkError(error));
        break;
    }
    // A cancel from another thread may still be queued when the reply finishes, so the token is
    // asked directly. It overrides a timeout or a complete response.
    if (exchange->cancel.isCancelled() && exchange->stop != Stop::abandoned)
        failure = std::make_exception_ptr(Cancelled());

    if (failure) {
        // Taken out of the exchange so it can run only once. Rethrowing recovers the concrete type
        // from the exception_ptr, and a cancellation is translated because the callback accepts
        // transport errors only.
        if (auto onFailure = std::exchange(exchange->onFailure, nullptr)) {
            callSafely(logger, "HttpClient::post", [&] {
                try {
                    std::rethrow_exception(failure);
                } catch (const HttpTransportError &e) {
                    onFailure(e);
                } catch (const Cancelled &) {
                    onFailure(HttpTransportError::fromNetworkError(int(QNetworkReply::OperationCanceledError)));
                }
            });
        }
        exchange->result.fail(failure);
        return;
    }
    response.status = status.toInt();
    response.body = std::move(exchange->body);
    if (m_failedRequests && FailedHttpRequest::isFailureStatus(response.status)) {
        FailedHttpRequest failed;
        failed.method = exchange->method;
        failed.url = exchange->current.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
        failed.status = response.status;
        callSafely(logger, "HttpClient::failedRequest", [&] { m_failedRequests(failed); });
    }
    exchange->result.set(std::move(response));
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request, CancellationToken cancel)
{
    // A token that has already fired stops here, before anything is sent.
    cancel.throwIfCancelled();
    // Everything after the await is the exchange's own: the client and its
    // scheduler may be gone by then.
    const std::shared_ptr<Exchange> exchange = start(std::move(request), cancel);
    auto ended = exchange->result.wait();
    HttpResponse response = co_await ended;
    // The token may fire between the result being set and this task resuming; the response is then
    // dropped.
    cancel.throwIfCancelled();
    co_return response;
}

void HttpClient::post(HttpRequest request, std::function<void(const HttpTransportError &)> onFailure)
{
    const std::shared_ptr<Exchange> exchange = start(std::move(request), {});
    // end() reads the callback when the reply finishes, so it is attached right after start(),
    // before control goes back to the event loop.
    exchange->onFailure = std::move(onFailure);
}

} // namespace zelm::platform
