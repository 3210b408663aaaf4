#pragma once

#include <QByteArray>

#include <memory>

namespace zelm::voice {

// What plays the click.
class VoiceControlSoundPlaying {
public:
    virtual ~VoiceControlSoundPlaying() = default;
    virtual bool isPlaying() const = 0;
    virtual bool stop() = 0;
    // From the beginning; true when playback started.
    virtual bool play() = 0;
};

// The compact control's click: a 24 ms two-partial tick synthesised once as
// a 16-bit mono PCM WAV image and replayed for each activation.
class VoiceControlClick {
public:
    // The whole WAV image (2160 bytes).
    static QByteArray image();
    // The samples of the image, after its 44-byte header.
    static QByteArray samples();

    // A player on the default output; none when there is no output device
    // or it refuses the format.
    static std::unique_ptr<VoiceControlSoundPlaying> makeSound();
    // Builds the shared sound now.
    static void prepare();
    // Plays the shared sound.
    static bool play();
    // Restarts a click still sounding; logs and answers false on failure.
    static bool play(VoiceControlSoundPlaying *player);
};

} // namespace zelm::voice
