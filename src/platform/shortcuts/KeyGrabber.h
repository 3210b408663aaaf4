#pragma once

#include "platform/shortcuts/KeyChord.h"

#include <QDBusConnection>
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
    // No desktop to grab on: no display, or a Wayland session whose desktop
    // offers no global shortcuts (X11 grabs through Xwayland fire only while
    // an X11 window has the focus, so they are not used there).
    unavailable,
    // Asked for; the desktop answers later (bindingsChanged follows).
    pending,
    // The desktop (or the person, in its dialog) did not bind it.
    refused,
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
    // `grab`, naming what the combination does for desktops that show it to
    // the person (the portal's dialog).
    virtual GrabResult grabFor(const KeyChord &chord, const QString &purpose)
    {
        Q_UNUSED(purpose);
        return grab(chord);
    }
    // How the desktop says a held combination is pressed, when it chose
    // its own; empty: as stored.
    virtual QString triggerDescription(const KeyChord &chord) const
    {
        Q_UNUSED(chord);
        return {};
    }

Q_SIGNALS:
    // A grabbed combination was pressed (`chord` as it was grabbed).
    // `isRepeat`: the key's auto-repeat.
    void pressed(const zelm::platform::KeyChord &chord, bool isRepeat);
    // The keyboard's layout changed: grabs are to be made again (a
    // combination may sit on another key now).
    void keyboardMappingChanged();
    // What grab answers changed (the desktop bound or dropped
    // combinations): grabs are to be asked for again.
    void bindingsChanged();
};

// The grabber for this session: in an X11 session the X11 grabber; in a
// Wayland session the desktop portal's GlobalShortcuts on `sessionBus` when
// the portal offers it (never X11 grabs through Xwayland); else the dummy,
// which grabs nothing.
std::unique_ptr<KeyGrabber> makeKeyGrabber(const QDBusConnection &sessionBus, QObject *parent = nullptr);

} // namespace zelm::platform
