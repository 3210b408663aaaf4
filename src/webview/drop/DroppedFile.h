#pragma once

#include <QString>

#include <cstdint>

namespace zelm::webview {

// Largest file handed to the page (15 MiB): its Base64 rides in one script.
inline constexpr std::int64_t dropFileSizeLimit = 15'728'640;
// One drop hands the page at most this many files and bytes: every file goes
// into the renderer whole, so an unbounded drop could exhaust its memory.
// Files past either limit are refused as too large.
inline constexpr int dropFileCountLimit = 32;
inline constexpr std::int64_t dropTotalByteLimit = 134'217'728;

inline constexpr const char *nativeFileDropEvent = "zelm:native-file-drop";
inline constexpr const char *nativeFileDropErrorEvent = "zelm:native-file-drop-error";

// One dropped file, read and turned into its page event. Blocking: runs off
// the main thread.
struct DroppedFile {
    enum class Outcome { Ready, Unstatable, TooLarge, Unreadable };
    Outcome outcome = Outcome::Unreadable;
    QString maskedName;
    std::int64_t size = 0;
    QString mimeType;
    QString script; // the "zelm:native-file-drop" dispatch, when Ready
};

// Never reads more than `limit` + 1 bytes, so a file that grows after it
// was measured cannot push an oversized script into the page.
DroppedFile readDroppedFile(const QString &path, std::int64_t limit = dropFileSizeLimit);

// The file name as it may appear in logs: a short hash, never the name.
QString maskedFileName(const QString &name);

// The MIME type the page is told: known by extension, "" otherwise.
QString dropMimeType(const QString &fileName);

// window.dispatchEvent(new CustomEvent('<event>', {detail: {...}})); with
// every value a JSON string literal.
QString dropEventScript(const QString &event, const QList<std::pair<QString, QString>> &detail);

} // namespace zelm::webview
