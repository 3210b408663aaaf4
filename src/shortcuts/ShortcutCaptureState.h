#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>

#include <cstdint>
#include <optional>

class QEvent;

namespace zelm::shortcuts {

class KeyRecorderView;

// The one key-capture state of the app. While a key recorder records a new
// shortcut it owns the capture: the app's key presses go to it, a click
// elsewhere or a loss of focus cancels it, and the shortcut monitors and
// handlers stand back (a combination pressed into a recorder is recorded,
// not run). After the recorder took a key, that key's auto-repeats and its
// release are swallowed until it is let go. Main thread.
class ShortcutCaptureState : public QObject {
    Q_OBJECT
public:
    explicit ShortcutCaptureState(QObject *parent = nullptr);
    ~ShortcutCaptureState() override;

    // The root's instance.
    static ShortcutCaptureState &shared();

    // `recorder` takes the capture (a previous owner, the same one included,
    // is cancelled first). True when it now owns it.
    bool begin(KeyRecorderView *recorder);
    // Ends the capture when `recorder` owns it, holding `suppressRepeatsOf`
    // (its repeats and release are swallowed). Others change nothing.
    void end(KeyRecorderView *recorder, std::optional<std::uint16_t> suppressRepeatsOf = std::nullopt);

    // Passes one event of the app through the capture: true when the
    // capture consumed it. Key events are taken at their window (the first
    // stop) or at the recorder itself; clicks anywhere.
    bool filterLocalEvent(QObject *receiver, QEvent *event);
    // `receiver` is one of the app's windows: told by its address alone,
    // never by a call on it. The web engine sends key events to items it is
    // destroying, which must not be touched.
    static bool isAppWindow(const QObject *receiver);

    // A recorder that still has the focus is recording (asking cancels one
    // that lost it).
    bool isActive();
    // Whether the global monitors must not treat this key-down as a
    // shortcut: a capture is active, or it is a repeat of a held key.
    bool shouldSuppressHotkeys(std::uint16_t keyCode, bool isRepeat);

    KeyRecorderView *owner() const;
    bool isMonitorInstalled() const { return m_monitorInstalled; }
    const QSet<std::uint16_t> &heldCaptureKeys() const { return m_heldKeys; }

Q_SIGNALS:
    // A recorder took or gave up the capture: desktop-wide grabs step aside
    // meanwhile, so the keys reach the recorder.
    void captureChanged(bool capturing);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    KeyRecorderView *focusedOwner();
    void removeMonitorIfIdle();
    bool suppressHeldRepeat(std::uint16_t keyCode, bool isRepeat);

    QPointer<KeyRecorderView> m_owner;
    bool m_hadOwner = false;
    bool m_monitorInstalled = false;
    QSet<std::uint16_t> m_heldKeys;
};

} // namespace zelm::shortcuts
