/*
 * Routes the application's key presses to the recorder that owns the capture, through an event
 * filter on qApp that begin() installs and removeMonitorIfIdle() takes off. The filter stays while
 * there is an owner or a held key, so a key's repeats and release are still swallowed after end().
 * isActive() and filterLocalEvent() both ask focusedOwner(), which also cancels a recorder that
 * lost the focus. m_hadOwner remembers that a capture was announced, so captureChanged(false)
 * still follows when the owner is destroyed and the QPointer turns null by itself.
 */
#include "shortcuts/ShortcutCaptureState.h"

#include "core/Logger.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"
#include "platform/shortcuts/KeyCodes.h"
#include "shortcuts/KeyRecorderView.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include <algorithm>

namespace zelm::shortcuts {

namespace {

const Logger logger("shortcuts");

std::optional<std::uint16_t> keyCodeOf(const QKeyEvent &event)
{
    return platform::keyCodeForQtKey(event.key());
}

QWindow *windowOf(const QWidget *widget)
{
    const QWidget *top = widget ? widget->window() : nullptr;
    return top ? top->windowHandle() : nullptr;
}

} // namespace

ShortcutCaptureState::ShortcutCaptureState(QObject *parent) : QObject(parent) {}

ShortcutCaptureState::~ShortcutCaptureState()
{
    // The application object may already be gone at shutdown, and then there is no filter left to
    // remove.
    if (m_monitorInstalled && qApp)
        qApp->removeEventFilter(this);
}

KeyRecorderView *ShortcutCaptureState::owner() const
{
    return m_owner;
}

ShortcutCaptureState &ShortcutCaptureState::shared()
{
    return ServiceRoot::current().instance<ShortcutCaptureState>(
        [] { return std::make_unique<ShortcutCaptureState>(); });
}

bool ShortcutCaptureState::begin(KeyRecorderView *recorder)
{
    if (!recorder)
        return false;
    // Cancelled while m_owner still names it, so an end() the recorder makes in response passes
    // the owner check.
    if (KeyRecorderView *previous = m_owner)
        previous->cancelRecording();
    if (!m_monitorInstalled) {
        if (!qApp)
            return false;
        qApp->installEventFilter(this);
        m_monitorInstalled = true;
    }
    m_owner = recorder;
    m_hadOwner = true;
    Q_EMIT captureChanged(true);
    return true;
}

void ShortcutCaptureState::end(KeyRecorderView *recorder, std::optional<std::uint16_t> suppressRepeatsOf)
{
    if (!recorder || m_owner != recorder)
        return;
    // Inserted before the idle check below, since a held key is what keeps the filter installed
    // for the coming repeats and release.
    if (suppressRepeatsOf)
        m_heldKeys.insert(*suppressRepeatsOf);
    m_owner = nullptr;
    // Cleared before removeMonitorIfIdle(), which would otherwise take this for a vanished owner
    // and emit captureChanged(false) a second time.
    m_hadOwner = false;
    removeMonitorIfIdle();
    Q_EMIT captureChanged(false);
}

void ShortcutCaptureState::removeMonitorIfIdle()
{
    if (!m_owner && m_hadOwner) {
        // The owner went away without ending its capture.
        m_hadOwner = false;
        Q_EMIT captureChanged(false);
    }
    if (m_owner || !m_heldKeys.isEmpty() || !m_monitorInstalled)
        return;
    if (qApp)
        qApp->removeEventFilter(this);
    m_monitorInstalled = false;
}

KeyRecorderView *ShortcutCaptureState::focusedOwner()
{
    KeyRecorderView *owner = m_owner;
    if (!owner) {
        removeMonitorIfIdle();
        return nullptr;
    }
    const QWidget *window = owner->window();
    const bool keepsFocus = window && window->isActiveWindow() && QApplication::focusWidget() == owner
                            && owner->isVisible();
    if (keepsFocus)
        return owner;
    owner->cancelRecording();
    return nullptr;
}

bool ShortcutCaptureState::isActive()
{
    KeyRecorderView *owner = focusedOwner();
    return owner && owner->isRecording();
}

bool ShortcutCaptureState::suppressHeldRepeat(std::uint16_t keyCode, bool isRepeat)
{
    // A fresh press means the key was let go in between, even if its release was not seen, so the
    // hold is dropped and the press counts as new.
    if (!isRepeat) {
        m_heldKeys.remove(keyCode);
        removeMonitorIfIdle();
        return false;
    }
    return m_heldKeys.contains(keyCode);
}

bool ShortcutCaptureState::shouldSuppressHotkeys(std::uint16_t keyCode, bool isRepeat)
{
    // Both calls run before the results are combined: suppressHeldRepeat() also releases holds,
    // and a short-circuiting "or" would skip that during a capture.
    const bool active = isActive();
    const bool held = suppressHeldRepeat(keyCode, isRepeat);
    return active || held;
}

bool ShortcutCaptureState::filterLocalEvent(QObject *receiver, QEvent *event)
{
    const QEvent::Type type = event->type();
    const bool isKey = type == QEvent::KeyPress || type == QEvent::KeyRelease;
    const bool isClick = type == QEvent::MouseButtonPress;
    if (!isKey && !isClick)
        return false;
    // Key events travel from the window to the focused widget and up its
    // parents; take each once, at the window, or when sent to the owner.
    if (isKey && !isAppWindow(receiver) && receiver != m_owner)
        return false;
    if (isClick && !receiver->isWidgetType())
        return false;

    KeyRecorderView *owner = focusedOwner();
    if (isKey) {
        const auto &key = static_cast<const QKeyEvent &>(*event);
        const auto code = keyCodeOf(key);
        // Held keys are handled before the owner is looked at, because they outlast the capture.
        if (code && type == QEvent::KeyPress && suppressHeldRepeat(*code, key.isAutoRepeat()))
            return true;
        if (code && type == QEvent::KeyRelease && !key.isAutoRepeat() && m_heldKeys.remove(*code)) {
            removeMonitorIfIdle();
            return true;
        }
        // Some platforms send release and press pairs while a key repeats. Such a release is
        // swallowed, but the key stays held until the real one.
        if (code && type == QEvent::KeyRelease && key.isAutoRepeat() && m_heldKeys.contains(*code))
            return true;
    }
    if (!owner)
        return false;
    // A click may cancel the recording but is not consumed, so it still reaches its target.
    if (isClick) {
        const auto &click = static_cast<const QMouseEvent &>(*event);
        const auto *target = static_cast<QWidget *>(receiver);
        if (windowOf(target) != windowOf(owner)) {
            owner->cancelRecording();
        } else {
            const QPoint inOwner = owner->mapFromGlobal(click.globalPosition().toPoint());
            if (!owner->rect().contains(inOwner))
                owner->cancelRecording();
        }
        return false;
    }
    // A key event sent to the recorder itself is no QWindow and passes this test; one for another
    // window goes on untouched.
    if (auto *window = qobject_cast<QWindow *>(receiver); window && window != windowOf(owner))
        return false;
    if (owner->isRecording() && type == QEvent::KeyPress) {
        const auto &key = static_cast<const QKeyEvent &>(*event);
        // Held before the recorder sees the key, as captureKeyDown() may end the capture. With
        // code 17, the set keeps the filter alive until 17 is released.
        if (const auto code = keyCodeOf(key))
            m_heldKeys.insert(*code);
        owner->captureKeyDown(key);
        return true;
    }
    return false;
}

bool ShortcutCaptureState::isAppWindow(const QObject *receiver)
{
    const QWindowList windows = QGuiApplication::allWindows();
    return std::any_of(windows.cbegin(), windows.cend(),
                       [receiver](const QWindow *window) { return static_cast<const QObject *>(window) == receiver; });
}

bool ShortcutCaptureState::eventFilter(QObject *watched, QEvent *event)
{
    bool consumed = false;
    callSafely(logger, "ShortcutCaptureState.filter", [&] { consumed = filterLocalEvent(watched, event); });
    return consumed;
}

} // namespace zelm::shortcuts

#include "moc_ShortcutCaptureState.cpp"
