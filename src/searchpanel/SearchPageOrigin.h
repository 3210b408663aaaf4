#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace zelm::searchpanel {

// The tests by which the search panel trusts addresses, paths and JSON: the
// web application's origin (scheme, host and port, the default port filled
// in), its own paths, and JSON objects of bounded size.
class SearchPageOrigin {
public:
    static constexpr const char *searchPath = "/desktop-search";
    static constexpr qsizetype maxJsonBytes = 2'000'000;

    // `baseURL`: the web application's origin, e.g. "https://app.zelm.ai".
    explicit SearchPageOrigin(QString baseURL);

    const QString &text() const { return m_text; }
    bool isWebOrigin(const QUrl &url) const;
    // "/approvals" yes; "//x", "a\\b", "approvals" no.
    bool isInternalPath(const QString &path) const;
    // The web origin's "/desktop-search" (query and fragment not looked at).
    bool isSearchPage(const QUrl &url) const;
    QUrl searchPageUrl() const;

private:
    QString m_text;
    QUrl m_origin;
};

// A JSON object of at most `maxJsonBytes` UTF-8 bytes; anything else none.
std::optional<QJsonObject> parseJsonObject(const QString &text);
inline bool validJSON(const QString &text) { return parseJsonObject(text).has_value(); }
// The object written compactly: what is put into a page script, never the
// text as received.
QString compactJson(const QJsonObject &object);

} // namespace zelm::searchpanel
