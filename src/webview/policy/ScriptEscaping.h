#pragma once

#include <QString>

namespace zelm::webview {

// Native values enter page scripts only through these. Both escape with JSON
// escapes every character that could end the literal or the script early:
// quotes, backslashes, control characters, U+2028/U+2029, "<" and ">" (no
// "</script>" or "-->"), U+FEFF (some JSON readers drop it as a byte-order
// mark), and lone surrogates (as \uXXXX, so the page sees the
// exact UTF-16 value).

// The body of a single-quoted script literal: '...' + jsStringEscaped(s) + '...'.
// A single quote becomes \' (not valid JSON, valid between single quotes).
QString jsStringEscaped(const QString &value);

// A complete double-quoted JSON string literal, quotes included; valid both
// as a script expression and as JSON.
QString jsStringLiteral(const QString &value);

// Script fragment (its own try block, errors swallowed) that sets "theme" in
// the JSON object of the "zelm_ui_prefs" cookie, keeping every other key;
// a missing, malformed or non-object cookie starts from an empty object.
QString themeCookieMergeJS(const QString &theme);

} // namespace zelm::webview
