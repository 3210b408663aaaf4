#pragma once

#include <QString>
#include <QUrl>

namespace zelm::webview {

// A URL as written to logs: no query, fragment or user info (they carry
// tokens, search text and signed parameters).
QString loggableURL(const QUrl &url);

} // namespace zelm::webview
