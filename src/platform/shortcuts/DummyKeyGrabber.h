#pragma once

#include "platform/shortcuts/KeyGrabber.h"

namespace zelm::platform {

// Where no desktop-wide grab is possible: every grab is unavailable, so the
// shortcuts work only inside the app's own windows.
class DummyKeyGrabber final : public KeyGrabber {
    Q_OBJECT
public:
    using KeyGrabber::KeyGrabber;

    bool isAvailable() const override { return false; }
    GrabResult grab(const KeyChord &) override { return GrabResult::unavailable; }
    void ungrab(const KeyChord &) override {}
    void ungrabAll() override {}
    bool isTakenByOtherProgram(const KeyChord &) override { return false; }
};

} // namespace zelm::platform
