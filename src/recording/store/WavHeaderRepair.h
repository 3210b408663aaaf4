#pragma once

#include <QString>

#include <cstdint>

namespace zelm::telemetry {
class CrashReporter;
}

namespace zelm::recording {

// Rewrites the RIFF size and the "data" size of a WAV file left open by a
// crash, from the file's real length, and tells where the audio begins.
// Stateless; runs on the caller's thread and touches only the given file.
class WAVHeaderRepair {
public:
    static constexpr std::int64_t fallbackAudioStart = 44;
    static constexpr std::int64_t searchWindow = 8192;

    // `fileSize` is the length the caller saw; the repair uses the file's
    // own length when it differs. Returns the offset of the first audio
    // byte, or 44 when the data chunk could not be placed (nothing is then
    // written beyond the RIFF size). A file that is not RIFF/WAVE is left
    // untouched. `reporter` gets the "Repaired WAV header" breadcrumb;
    // null means CrashReporter::shared().
    static std::int64_t repair(const QString &path, std::int64_t fileSize,
                               telemetry::CrashReporter *reporter = nullptr);
};

} // namespace zelm::recording
