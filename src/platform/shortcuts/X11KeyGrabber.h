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
    struct LastRelease {
        std::uint8_t keycode = 0;
        std::uint32_t time = 0;
    };
    // The release the last event was, if it was one.
    std::optional<LastRelease> m_lastRelease;
    // Per keycode, the time of its last grabbed press.
    QHash<std::uint8_t, std::uint32_t> m_lastPress;
};

} // namespace zelm::platform
