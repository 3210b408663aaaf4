#pragma once

#include <QString>

#include <optional>

namespace zelm::recording {

// The "zelm:dictation" event details as compact JSON objects; none when the
// text cannot be encoded.
std::optional<QString> encodeDictationTextEvent(const QString &type, const QString &text);
std::optional<QString> encodeDictationErrorEvent(const std::optional<QString> &code, const QString &message);
std::optional<QString> encodeDictationLifecycleEvent(const QString &type);

// What a final result added to the text already sent: the accumulated text
// past the previous one, or all of it when it does not continue the previous.
QString dictationFinalizedDelta(const QString &previous, const QString &accumulated);

// The script that hands one encoded event to the page's window; the JSON is
// inserted as an object literal.
QString dictationDispatchScript(const QString &json);

} // namespace zelm::recording
