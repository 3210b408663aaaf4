#pragma once

#include "platform/shortcuts/KeyChord.h"

#include <QObject>
#include <QString>

#include <memory>

namespace zelm::platform {

// How a request to take a key combination for the whole desktop ended.
enum class GrabResult {
    grabbed,
    // Another program holds the combination.
    taken,
    // This keyboard has no such key, or the combination cannot be grabbed
    // (no modifier to grab it with).
    unsupported,
    // No desktop to grab on (a Wayland session without X11, no display).
    unavailable,
};

// Takes key combinations for the whole desktop: a grabbed combination
// reaches this app whichever window has the focus, and no other program.
// Combinations are the stored form (virtual key codes, stored modifier
// bits); the backend maps them to the desktop's keys. Main thread.
class KeyGrabber : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether grabs can work at all in this session.
    virtual bool isAvailable() const = 0;
    virtual GrabResult grab(const KeyChord &chord) = 0;
    virtual void ungrab(const KeyChord &chord) = 0;
    virtual void ungrabAll() = 0;
    // Whether another program holds `chord` now (asked by trying it; a
    // combination this grabber holds is not taken).
    virtual bool isTakenByOtherProgram(const KeyChord &chord) = 0;

Q_SIGNALS:
    // A grabbed combination was pressed (`chord` as it was grabbed).
    // `isRepeat`: the key's auto-repeat.
    void pressed(const zelm::platform::KeyChord &chord, bool isRepeat);
    // The keyboard's layout changed: grabs are to be made again (a
    // combination may sit on another key now).
    void keyboardMappingChanged();
};

// The X11 grabber when an X11 display answers ($DISPLAY; a Wayland session
// with Xwayland included), else the dummy, which grabs nothing.
std::unique_ptr<KeyGrabber> makeKeyGrabber(QObject *parent = nullptr);

} // namespace zelm::platform
