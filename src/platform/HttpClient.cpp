#include "platform/HttpClient.h"

#include "platform/ReplyEnd.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace zelm::platform {

namespace {
const Logger logger("http");

QNetworkRequest makeRequest(const HttpRequest &request)
{
    QNetworkRequest out(request.url);
    for (const auto &[name, value] : request.headers)
        out.setRawHeader(name, value);
    out.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return out;
}

QNetworkReply *start(QNetworkAccessManager &network, const HttpRequest &request)
{
    const QNetworkRequest req = makeRequest(request);
    return network.sendCustomRequest(req, request.method, request.body);
}
} // namespace

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const
{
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
}

HttpClient::~HttpClient() = default;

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

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request, CancellationToken cancel)
{
    cancel.throwIfCancelled();
    QPointer<QNetworkReply> reply = start(*m_network, request);
    bool timedOut = false;
    ScopedTimer timer(*m_scheduler);
    timer.start(request.timeout, [reply, &timedOut] {
        timedOut = true;
        if (reply)
            reply->abort();
    });
    const auto cancelHook = cancel.onCancel([reply] {
        // May come from another thread: abort on the reply's own.
        if (reply)
            QMetaObject::invokeMethod(reply.data(), [reply] {
                if (reply)
                    reply->abort();
            }, Qt::AutoConnection);
    });

    co_await ReplyEnd(reply.data());
    cancel.removeCallback(cancelHook);
    timer.stop();
    if (!reply) {
        cancel.throwIfCancelled();
        throw HttpTransportError::fromNetworkError(int(QNetworkReply::OperationCanceledError));
    }
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply.data(),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    cancel.throwIfCancelled();
    if (timedOut)
        throw HttpTransportError::timeout();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw HttpTransportError::fromNetworkError(int(reply->error()));

    HttpResponse response;
    response.status = status.toInt();
    response.headers = reply->rawHeaderPairs();
    response.body = reply->readAll();
    co_return response;
}

void HttpClient::post(HttpRequest request, std::function<void(const HttpTransportError &)> onFailure)
{
    QPointer<QNetworkReply> reply = start(*m_network, request);
    auto timer = std::make_shared<ScopedTimer>(*m_scheduler);
    auto timedOut = std::make_shared<bool>(false);
    timer->start(request.timeout, [reply, timedOut] {
        *timedOut = true;
        if (reply)
            reply->abort();
    });
    QObject::connect(reply.data(), &QNetworkReply::finished, reply.data(),
                     [reply, timer, timedOut, onFailure = std::move(onFailure)]() mutable {
                         timer->stop();
                         if (!reply)
                             return;
                         reply->deleteLater();
                         if (!onFailure)
                             return;
                         const bool noResponse = !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
                         if (!*timedOut && !noResponse)
                             return;
                         const HttpTransportError error = *timedOut ? HttpTransportError::timeout()
                                                                    : HttpTransportError::fromNetworkError(int(reply->error()));
                         callSafely(logger, "HttpClient::post", [&] { onFailure(error); });
                     });
}

} // namespace zelm::platform
