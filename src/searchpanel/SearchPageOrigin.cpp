/*
 * Holds the comparison of addresses with the web origin, and the reading and writing of JSON
 * objects. isInternalPath and isSearchPage both end in isWebOrigin, so scheme, host and port are
 * compared in one place. The two JSON functions need no origin and form a pair: text is parsed,
 * then written anew from the object.
 */
#include "searchpanel/SearchPageOrigin.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace zelm::searchpanel {

namespace {

int defaultPort(const QString &scheme) { return scheme == QLatin1String("https") ? 443 : 80; }

} // namespace

SearchPageOrigin::SearchPageOrigin(QString baseURL) : m_text(std::move(baseURL)), m_origin(m_text) {}

bool SearchPageOrigin::isWebOrigin(const QUrl &url) const
{
    // A base address without scheme or host matches nothing, not even itself.
    if (!m_origin.isValid() || m_origin.scheme().isEmpty() || m_origin.host().isEmpty())
        return false;
    const QString originScheme = m_origin.scheme().toLower();
    if (url.scheme().isEmpty() || url.host().isEmpty())
        return false;
    if (url.scheme().toLower() != originScheme || url.host().toLower() != m_origin.host().toLower())
        return false;
    // With https, no port and port 443 compare equal, while 8443 differs.
    const int fallback = defaultPort(originScheme);
    return url.port(fallback) == m_origin.port(fallback);
}

bool SearchPageOrigin::isInternalPath(const QString &path) const
{
    // The path is joined to the origin as plain text: without the leading slash, ".b" after host
    // "a" would make the host "a.b".
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//")) ||
        path.contains(QLatin1Char('\\')))
        return false;
    const QUrl url(m_text + path, QUrl::StrictMode);
    return url.isValid() && isWebOrigin(url);
}

bool SearchPageOrigin::isSearchPage(const QUrl &url) const
{
    return isWebOrigin(url) && url.path() == QLatin1String(searchPath);
}

QUrl SearchPageOrigin::searchPageUrl() const { return QUrl(m_text + QLatin1String(searchPath)); }

std::optional<QJsonObject> parseJsonObject(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // Measured in UTF-8 bytes, not QString's UTF-16 units, and before any parsing.
    if (utf8.size() > SearchPageOrigin::maxJsonBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace zelm::searchpanel
