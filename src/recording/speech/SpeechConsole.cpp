/*
 * Writes a diagnostic line as UTF-8, newline included, in one call.
 */
#include "recording/speech/SpeechConsole.h"

#include <cstdio>

namespace zelm::recording {

void writeSpeechConsole(const std::function<void(const QString &)> &sink, const QString &line)
{
    if (sink) {
        sink(line);
        return;
    }
    const QByteArray text = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
    // Shows the line at once even when stdout is buffered.
    std::fflush(stdout);
}

} // namespace zelm::recording
