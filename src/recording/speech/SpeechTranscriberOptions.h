#pragma once

#include <QLocale>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace zelm {
class Scheduler;
}

namespace zelm::recording {

// Where the recogniser's files are and how a transcriber runs; the defaults
// are the installed en-us model and the real clock.
struct SpeechTranscriberOptions {
    // Holds the acoustic model folder "en-us", "en-us.lm.bin" and
    // "cmudict-en-us.dict" (Debian's pocketsphinx-en-us).
    QString modelDirectory = QStringLiteral("/usr/share/pocketsphinx/model/en-us");
    // The locale whose language must be English; empty: the current locale,
    // read at each availability check.
    std::optional<QLocale> locale;
    // For the grace wait at stop; null: the system scheduler.
    Scheduler *scheduler = nullptr;
    // Audio waiting for the recogniser beyond this is dropped, oldest first.
    std::chrono::milliseconds maxQueuedAudio{30'000};
    // Optional: receives the console lines (stdout when empty). Called from
    // the recogniser's thread as well as the main thread.
    std::function<void(const QString &)> console;
};

} // namespace zelm::recording
