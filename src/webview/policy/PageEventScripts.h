#pragma once

#include <QString>

#include <optional>

namespace zelm::webview {

// Scripts of the native requests to the page that carry native text; every
// text goes in as a JSON string literal.

// "open-search", with {query} only for a non-empty query.
QString openSearchScript(const std::optional<QString> &query);
// "zelm:set-ui-pref" with {key, value}.
QString setUiPrefScript(const QString &key, bool value);
// Stores the unresolved theme, merges it into the prefs cookie and marks the
// document element with the resolved appearance.
QString applyThemeScript(const QString &theme, bool resolvedDark);

} // namespace zelm::webview
