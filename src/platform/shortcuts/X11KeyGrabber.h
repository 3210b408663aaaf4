#pragma once

#include "platform/shortcuts/KeyGrabber.h"

#include <QByteArray>
#include <QHash>
#include <QSocketNotifier>

#include <cstdint>
#include <memory>
#include <optional>

struct xcb_connection_t;
struct _XCBKeySymbols;

namespace zelm::platform {

// Passive key grabs on the root window over its own X11 connection, each in
// four variants so Caps Lock and Num Lock do not stop a shortcut. Stored
// modifiers map as command → Ctrl, control → Super (Mod4), option → Alt
// (Mod1), shift → Shift; function has no X11 modifier and is left out. A
// grab another client holds fails with BadAccess and is reported as taken.
// A press is told from the key's auto-repeat by the server's raw key events
// (XInput2), which only a real press produces: a combination still held when
// it is grabbed (just recorded) repeats without firing.
class X11KeyGrabber final : public KeyGrabber {
    Q_OBJECT
public:
    // `display`: the X11 display name; empty: $DISPLAY.
    explicit X11KeyGrabber(QByteArray display = {}, QObject *parent = nullptr);
    ~X11KeyGrabber() override;

    bool isAvailable() const override;
    GrabResult grab(const KeyChord &chord) override;
    void ungrab(const KeyChord &chord) override;
    void ungrabAll() override;
    bool isTakenByOtherProgram(const KeyChord &chord) override;

private:
    struct Target {
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0;
        bool operator==(const Target &) const = default;
    };
    friend size_t qHash(const Target &target, size_t seed) { return qHashMulti(seed, target.keycode, target.modifiers); }

    std::optional<Target> targetFor(const KeyChord &chord) const;
    void findLockMasks();
    void selectRawKeyEvents();
    void release(const Target &target);
    void sync();
    void readEvents();
    void handleEvent(const void *event);

    xcb_connection_t *m_connection = nullptr;
    _XCBKeySymbols *m_symbols = nullptr;
    std::uint32_t m_root = 0;
    std::uint16_t m_numLockMask = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QHash<Target, KeyChord> m_grabs;
    // The XInput extension's event code when raw key events are selected.
    std::optional<std::uint8_t> m_xinputOpcode;
    // Per keycode, the time of its last real press (a raw key press).
    QHash<std::uint32_t, std::uint32_t> m_lastRawPress;
    struct LastRelease {
        std::uint8_t keycode = 0;
        std::uint32_t time = 0;
    };
    // Without raw key events: the release the last event was, if it was one.
    std::optional<LastRelease> m_lastRelease;
    // Per keycode, the time of its last grabbed press.
    QHash<std::uint8_t, std::uint32_t> m_lastPress;

    bool isRepeatPress(std::uint8_t keycode, std::uint32_t time, const std::optional<LastRelease> &previous);
};

} // namespace zelm::platform
