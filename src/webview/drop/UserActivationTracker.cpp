#include "webview/drop/UserActivationTracker.h"

#include <QChildEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace zelm::webview {

namespace {

bool isActivatingInput(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TouchEnd:
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // The keys that activate a link, a button or a form, not typing:
        // text typed into the page vouches for no navigation.
        const auto *key = static_cast<const QKeyEvent *>(event);
        const int code = key->key();
        return !key->isAutoRepeat() && (code == Qt::Key_Return || code == Qt::Key_Enter || code == Qt::Key_Space);
    }
    default:
        return false;
    }
}

} // namespace

UserActivationTracker::UserActivationTracker(QWidget *view, const Clock &clock) : QObject(view), m_clock(clock)
{
    if (!view)
        return;
    view->installEventFilter(this);
    for (QObject *child : view->children())
        watch(child);
}

void UserActivationTracker::watch(QObject *object)
{
    // The engine's render widget, where mouse and key input arrive, is a
    // child widget of the view; installing twice keeps one filter.
    if (object && object != this && object->isWidgetType())
        object->installEventFilter(this);
}

bool UserActivationTracker::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ChildAdded && watched == parent())
        watch(static_cast<QChildEvent *>(event)->child());
    else if (isActivatingInput(event))
        noteInput();
    return QObject::eventFilter(watched, event);
}

void UserActivationTracker::noteInput()
{
    m_lastInput = m_clock.now();
}

bool UserActivationTracker::isActive() const
{
    if (!m_lastInput)
        return false;
    const Duration since = m_clock.now() - *m_lastInput;
    return since >= Duration::zero() && since <= activationWindow;
}

bool UserActivationTracker::consume()
{
    const bool active = isActive();
    m_lastInput.reset();
    return active;
}

} // namespace zelm::webview

#include "moc_UserActivationTracker.cpp"
