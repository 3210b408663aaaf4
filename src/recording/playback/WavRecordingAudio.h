#pragma once

#include "recording/playback/RecordingAudio.h"

#include <QString>

#include <memory>

namespace zelm::recording {

// 16-bit PCM WAV through Qt Multimedia's default audio output, streamed from
// the file (never held whole in memory). The file is only read. Without an
// output device the recording still loads; playing then does nothing.
// Null when the file is missing or not such a WAV.
std::unique_ptr<RecordingAudio> openWavRecordingAudio(const QString &path);

// Whether this computer has any audio output to play on.
bool hasAudioOutput();

} // namespace zelm::recording
