#include "XTestKeyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zelm::test {

XTestKeyboard::XTestKeyboard(const QByteArray &display) : m_display(XOpenDisplay(display.constData())) {}

XTestKeyboard::~XTestKeyboard()
{
    if (m_display)
        XCloseDisplay(m_display);
}

bool XTestKeyboard::send(const QString &keysym, bool down)
{
    if (!m_display)
        return false;
    const KeySym sym = XStringToKeysym(keysym.toLatin1().constData());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(m_display, sym);
    if (code == 0)
        return false;
    XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime);
    // Wait until the server has pressed the key: a grab the test makes next
    // comes over another connection, which a flushed request may lose the
    // race to on a busy machine.
    XSync(m_display, False);
    return true;
}

bool XTestKeyboard::press(const QString &keysym)
{
    return send(keysym, true);
}

bool XTestKeyboard::release(const QString &keysym)
{
    return send(keysym, false);
}

bool XTestKeyboard::chord(const QStringList &keysyms)
{
    bool ok = true;
    for (const QString &keysym : keysyms)
        ok = send(keysym, true) && ok;
    for (auto it = keysyms.crbegin(); it != keysyms.crend(); ++it)
        ok = send(*it, false) && ok;
    return ok;
}

} // namespace zelm::test
