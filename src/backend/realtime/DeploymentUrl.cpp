/*
 * Checks a deployment address once, in the constructor, and keeps it as an http or https base
 * address. The ws and wss schemes are accepted as input but folded into http and https there;
 * syncUrl() turns them back. Both endpoint methods build on that stored base, so they repeat no
 * checks.
 */
#include "backend/realtime/DeploymentUrl.h"

#include <QHostAddress>

namespace zelm::realtime {

DeploymentUrl::DeploymentUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        throw Invalid("deployment URL is not an absolute URL with a host");
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) {
        m_secure = true;
    } else if (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) {
        if (!isLoopbackHost(url.host()))
            throw Invalid("deployment URL must use https unless the host is a loopback address");
        m_secure = false;
    } else {
        throw Invalid("deployment URL scheme must be https");
    }
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        throw Invalid("deployment URL must not carry credentials, a query or a fragment");

    m_http.setScheme(m_secure ? QStringLiteral("https") : QStringLiteral("http"));
    m_http.setHost(url.host());
    if (url.port() != -1)
        m_http.setPort(url.port());
    QString path = url.path();
    // httpEndpoint() adds one slash itself, so none may remain here: "/app//" becomes "/app", and
    // "/" becomes an empty path that later gives "/api/sync".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    m_http.setPath(path);
}

QUrl DeploymentUrl::syncUrl() const
{
    QUrl out = httpEndpoint(QStringLiteral("api/sync"));
    out.setScheme(m_secure ? QStringLiteral("wss") : QStringLiteral("ws"));
    return out;
}

QUrl DeploymentUrl::httpEndpoint(const QString &path) const
{
    QUrl out = m_http;
    out.setPath(m_http.path() + QLatin1Char('/') + path);
    return out;
}

bool DeploymentUrl::isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    // Only literal addresses parse, so any name other than localhost counts as remote.
    if (!address.setAddress(host))
        return false;
    return address.isLoopback();
}

} // namespace zelm::realtime
