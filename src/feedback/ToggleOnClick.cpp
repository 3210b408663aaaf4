/*
 * Flips the checkbox when a mouse button is released over a watched widget, unless the box is
 * disabled.
 */
#include "feedback/ToggleOnClick.h"

#include <QCheckBox>
#include <QEvent>

namespace zelm::feedback {

bool ToggleOnClick::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease && m_box->isEnabled())
        m_box->toggle();
    return QObject::eventFilter(watched, event);
}

} // namespace zelm::feedback
