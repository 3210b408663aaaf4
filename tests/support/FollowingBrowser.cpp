/*
 * Plays the user's browser by turning an opened address into one GET and passing on where its
 * redirect points. open() only records the address and starts the fetch; the finished handler then
 * sorts the page into either `m_delivered` or `m_failures` before emitting the matching signal.
 */
#include "FollowingBrowser.h"

#include "core/Logger.h"
#include "core/Safely.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace zelm::test {

namespace {
const Logger logger("following-browser");
}

FollowingBrowser::FollowingBrowser(Delivery deliver, QObject *parent)
    : QObject(parent), m_deliver(std::move(deliver)), m_network(new QNetworkAccessManager(this))
{
    // With no cookie jar, nothing a page sets is sent along with a later one.
    m_network->setCookieJar(nullptr);
}

FollowingBrowser::~FollowingBrowser() = default;

bool FollowingBrowser::open(const QUrl &url)
{
    m_opened << url;
    const QString scheme = url.scheme().toLower();
    if (m_refusing || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    if (!m_following)
        return true;

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_network->get(request);
    ++m_inFlight;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        // Lowered before the callback and signals, so they do not count this page in inFlight(),
        // and outside callSafely, so an exception in them cannot skip it.
        --m_inFlight;
        callSafely(logger, "FollowingBrowser", [&] {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            QString why;
            QUrl location;
            // Without any HTTP answer the status attribute is unset. A 200 or 404 is a failure
            // too, reported as "HTTP 404 instead of a redirect".
            if (!status.isValid()) {
                why = QStringLiteral("no response (network error %1)").arg(int(reply->error()));
            } else if (status.toInt() < 300 || status.toInt() > 399) {
                why = QStringLiteral("HTTP %1 instead of a redirect").arg(status.toInt());
            } else {
                location = QUrl::fromEncoded(reply->rawHeader("Location"));
                if (!location.isValid() || location.isEmpty())
                    why = QStringLiteral("a redirect without a usable Location");
            }
            if (!why.isEmpty()) {
                m_failures << why;
                Q_EMIT followFailed(why);
                return;
            }
            // Relative redirects resolve against the page, as a browser does.
            if (location.isRelative())
                location = reply->url().resolved(location);
            m_delivered << location;
            if (m_deliver)
                m_deliver(location);
            Q_EMIT delivered(location);
        });
    });
    return true;
}

} // namespace zelm::test
