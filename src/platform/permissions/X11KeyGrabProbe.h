#pragma once

#include "platform/permissions/PermissionProbe.h"

#include <QByteArray>
#include <QKeyCombination>

namespace zelm::platform {

// Global shortcuts work when the app can grab a key combination on the
// root window of the X11 display. Granted when the grab succeeds (it is
// released at once); denied when another client holds the combination, or
// when there is no X11 display to grab on (shortcuts cannot work then
// either). Opens its own short connection for every check, which blocks
// while the server answers: the app asks it through checkOnWorker().
class X11KeyGrabProbe final : public PermissionProbe {
public:
    // A combination no desktop or app is expected to use, and the app's own
    // shortcut monitor never grabs (a grab it held would read as refused).
    static constexpr QKeyCombination defaultKeys =
        QKeyCombination(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier, Qt::Key_F12);

    // `display`: the X11 display name; empty: $DISPLAY.
    explicit X11KeyGrabProbe(QByteArray display = {}, QKeyCombination keys = defaultKeys);
    PermissionStatus check() const override;

private:
    QByteArray m_display;
    QKeyCombination m_keys;
};

} // namespace zelm::platform
