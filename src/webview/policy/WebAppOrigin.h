#pragma once

#include <QList>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <optional>

namespace zelm::webview {

// One item of a URL query; an item without "=" has no value, which differs
// from an empty value.
struct QueryItem {
    QString name;
    std::optional<QString> value;
    bool operator==(const QueryItem &) const = default;
};

// The web application's base URL and the request and origin operations over
// it. Pure apart from the base URL it was built with; the session token is
// passed in by the caller (reading it may block on the keychain).
class WebAppOrigin {
public:
    // `baseURL`: scheme, host and optional port, no path, no trailing slash.
    explicit WebAppOrigin(QString baseURL);

    // The application's web origin (the build setting).
    static const WebAppOrigin &build();

    QString webAppBaseURL() const { return m_baseText; }
    // Base URL text followed by `path` (which begins with "/"); none when the
    // text is not a valid URL.
    std::optional<QUrl> urlForPath(const QString &path) const;

    // Scheme, host and effective port equal to the base URL's (letter case
    // of scheme and host ignored); never for URLs without scheme or host.
    bool sameOriginAsWebApp(const QUrl &url) const;
    // In the form of `location.origin`; none when the base does not parse.
    std::optional<QString> webAppOrigin() const;
    // Links and responses of the web application itself: its own origin, or
    // a blob URL whose inner URL is of that origin.
    bool isInternalURL(const QUrl &url) const;

    // The bearer header is added only for the web application's origin, and
    // only with a token; same-origin targets also get the "isWebView" marker.
    QNetworkRequest authenticatedRequest(const QUrl &url, const std::optional<QString> &token) const;
    // As above without adding the marker.
    QNetworkRequest authenticatedReloadRequest(const QUrl &url, const std::optional<QString> &token) const;

    static QUrl appendWebViewParam(const QUrl &url);
    // Query items in order, without "isWebView" items.
    static QList<QueryItem> comparableQueryItems(const QUrl &url);
    static bool sameComparableQuery(const QUrl &a, const QUrl &b);

    static constexpr int requestTimeoutMs = 60'000;

private:
    QNetworkRequest makeRequest(const QUrl &target, const std::optional<QString> &token) const;

    QString m_baseText;
    QUrl m_base;
};

} // namespace zelm::webview
