/*
 * Compares URLs with a fixed base URL and builds network requests that carry the bearer token only
 * to that origin. The origin check decides about both the header and the query marker, and
 * compares ports after filling in the defaults for http and https. The base is kept as text, to
 * which paths are appended, and in parsed form, which the comparisons use.
 */
#include "webview/policy/WebAppOrigin.h"

#include "core/ServiceHosts.h"

namespace zelm::webview {

namespace {

const QString webViewParam = QStringLiteral("isWebView");

std::optional<int> effectivePort(const QUrl &url)
{
    if (url.port() != -1)
        return url.port();
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return 443;
    if (scheme == u"http")
        return 80;
    return std::nullopt;
}

bool hasSchemeAndHost(const QUrl &url)
{
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

QList<QueryItem> parseQuery(const QString &encodedQuery)
{
    QList<QueryItem> items;
    if (encodedQuery.isEmpty())
        return items;
    // Splitting comes before decoding, so an encoded separator stays inside its item: "a=1%262&b"
    // gives a with the value "1&2", then b with no value.
    for (const QString &part : encodedQuery.split(u'&')) {
        const qsizetype eq = part.indexOf(u'=');
        QueryItem item;
        if (eq < 0) {
            item.name = QUrl::fromPercentEncoding(part.toUtf8());
        } else {
            item.name = QUrl::fromPercentEncoding(part.left(eq).toUtf8());
            item.value = QUrl::fromPercentEncoding(part.mid(eq + 1).toUtf8());
        }
        items.append(item);
    }
    return items;
}

} // namespace

// m_base is parsed from m_baseText, so m_baseText must stay declared first in the class.
WebAppOrigin::WebAppOrigin(QString baseURL)
    : m_baseText(std::move(baseURL))
    , m_base(m_baseText, QUrl::StrictMode)
{
}

const WebAppOrigin &WebAppOrigin::build()
{
    static const WebAppOrigin origin = [] {
        // Trailing slashes are cut because urlForPath appends paths that begin with "/".
        QString text = ServiceHosts::build().webOrigin.toString(QUrl::FullyEncoded);
        while (text.endsWith(u'/'))
            text.chop(1);
        return WebAppOrigin(text);
    }();
    return origin;
}

std::optional<QUrl> WebAppOrigin::urlForPath(const QString &path) const
{
    const QUrl url(m_baseText + path, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

bool WebAppOrigin::sameOriginAsWebApp(const QUrl &url) const
{
    if (!hasSchemeAndHost(m_base) || !hasSchemeAndHost(url))
        return false;
    return url.scheme().toLower() == m_base.scheme().toLower()
        && url.host().toLower() == m_base.host().toLower()
        && effectivePort(url) == effectivePort(m_base);
}

std::optional<QString> WebAppOrigin::webAppOrigin() const
{
    if (!hasSchemeAndHost(m_base))
        return std::nullopt;
    const QString scheme = m_base.scheme().toLower();
    const QString host = m_base.host(QUrl::FullyEncoded).toLower();
    std::optional<int> defaultPort;
    if (scheme == u"https")
        defaultPort = 443;
    else if (scheme == u"http")
        defaultPort = 80;
    const int port = m_base.port();
    if (port == -1 || (defaultPort && *defaultPort == port))
        return scheme + QStringLiteral("://") + host;
    return scheme + QStringLiteral("://") + host + u':' + QString::number(port);
}

bool WebAppOrigin::isInternalURL(const QUrl &url) const
{
    if (sameOriginAsWebApp(url))
        return true;
    if (url.scheme().toLower() != u"blob")
        return false;
    // The inner URL of "blob:https://host/uuid" carries the creator's origin.
    const QUrl inner(url.toString(QUrl::FullyEncoded).mid(5), QUrl::StrictMode);
    return sameOriginAsWebApp(inner);
}

QNetworkRequest WebAppOrigin::makeRequest(const QUrl &target, const std::optional<QString> &token) const
{
    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setTransferTimeout(requestTimeoutMs);
    // The check is made on the final target, so a token passed along with a foreign URL is left
    // out and the request is still built.
    if (token && sameOriginAsWebApp(target))
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    return request;
}

QNetworkRequest WebAppOrigin::authenticatedRequest(const QUrl &url, const std::optional<QString> &token) const
{
    const QUrl target = sameOriginAsWebApp(url) ? appendWebViewParam(url) : url;
    return makeRequest(target, token);
}

QNetworkRequest WebAppOrigin::authenticatedReloadRequest(const QUrl &url, const std::optional<QString> &token) const
{
    return makeRequest(url, token);
}

QUrl WebAppOrigin::appendWebViewParam(const QUrl &url)
{
    if (!url.isValid())
        return url;
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QueryItem &item : parseQuery(query)) {
        // Only the decoded name counts: a URL with "isWebView=false" is returned unchanged.
        if (item.name == webViewParam)
            return url;
    }
    QUrl out = url;
    const QString marker = webViewParam + QStringLiteral("=true");
    // The existing query stays encoded as it was: "a=1" becomes "a=1&isWebView=true".
    out.setQuery(query.isEmpty() ? marker : query + u'&' + marker, QUrl::TolerantMode);
    return out.isValid() ? out : url;
}

QList<QueryItem> WebAppOrigin::comparableQueryItems(const QUrl &url)
{
    if (!url.isValid() || !url.hasQuery())
        return {};
    QList<QueryItem> items = parseQuery(url.query(QUrl::FullyEncoded));
    items.removeIf([](const QueryItem &item) { return item.name == webViewParam; });
    return items;
}

// Order matters: "a=1&b=2" differs from "b=2&a=1". A query holding only the marker equals no
// query.
bool WebAppOrigin::sameComparableQuery(const QUrl &a, const QUrl &b)
{
    return comparableQueryItems(a) == comparableQueryItems(b);
}

} // namespace zelm::webview
