#pragma once

#include <QString>

#include <optional>

namespace zelm::webview {

// The file name proposed in the save dialog for a download: the page's or
// the engine's suggestion reduced to a safe base name (no path separators,
// control characters or leading dots, at most `maxFileNameBytes` of UTF-8
// with the extension kept), "download" when nothing is left, and an
// extension from the MIME type when the name has none.
QString downloadFilename(const QString &suggested, const std::optional<QString> &mimeType);

// Extension for a MIME type (parameters ignored); none for
// application/octet-stream, an empty type, or a type the system's MIME
// database does not know or gives no suffix.
std::optional<QString> fileExtension(const QString &mimeType);

inline constexpr qsizetype maxFileNameBytes = 255;

} // namespace zelm::webview
