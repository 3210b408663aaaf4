#pragma once

#include <QByteArray>
#include <QStringList>

struct _XDisplay;

namespace zelm::test {

// Types on an X11 display through the XTest extension, as a user would:
// the keys reach whoever grabbed them or has the focus.
class XTestKeyboard {
public:
    explicit XTestKeyboard(const QByteArray &display);
    ~XTestKeyboard();
    bool isOpen() const { return m_display != nullptr; }

    // Presses the keys in order and releases them in reverse, e.g.
    // {"Alt_L", "Shift_L", "t"}. False when a keysym has no key.
    bool chord(const QStringList &keysyms);
    // Only the press (the key stays down) or only the release.
    bool press(const QString &keysym);
    bool release(const QString &keysym);

private:
    bool send(const QString &keysym, bool down);
    _XDisplay *m_display = nullptr;
};

} // namespace zelm::test
