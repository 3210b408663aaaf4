/*
 * Remembers whether focus came from the keyboard and draws a ring only while that holds and the
 * widget has focus. The widget passes in its focus and Tab events, then asks for the ring when it
 * paints.
 */
#include "design/FocusRing.h"

#include "design/ContinuousRoundedRect.h"
#include "design/SemanticColors.h"

#include <QFocusEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace zelm {

void FocusRing::focusIn(const QFocusEvent &event)
{
    switch (event.reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        m_fromKeyboard = true;
        break;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
        // Focus coming back to where it was keeps its ring (or none).
        break;
    // A mouse click or focus set by code ends up here and hides the ring.
    default:
        m_fromKeyboard = false;
        break;
    }
}

// For a widget that already has focus, where no focus event would turn the ring on.
void FocusRing::tabPressed(QWidget &widget)
{
    if (m_fromKeyboard)
        return;
    m_fromKeyboard = true;
    widget.update();
}

// The flag outlives the loss of focus, so hasFocus() is tested too.
bool FocusRing::shows(const QWidget &widget) const { return m_fromKeyboard && widget.hasFocus(); }

void FocusRing::paintIfShown(QPainter &painter, const QWidget &widget, qreal radius, ColorScheme scheme) const
{
    if (shows(widget))
        paint(painter, QRectF(widget.rect()), radius, scheme);
}

void FocusRing::paint(QPainter &painter, const QRectF &face, qreal radius, ColorScheme scheme)
{
    // A pen straddles its path, so half its width inwards keeps the ring inside the face.
    const qreal inset = width / 2;
    const QRectF ring = face.adjusted(inset, inset, -inset, -inset);
    if (ring.width() <= 0 || ring.height() <= 0)
        return;
    painter.save();
    // The ring stays fully opaque even when the caller paints faded; restore() brings the caller's
    // opacity back.
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(SemanticColors::accent().resolve(scheme), width));
    painter.drawPath(continuousRoundedRect(ring, std::max<qreal>(0, radius - inset)));
    painter.restore();
}

} // namespace zelm
