/*
 * Draws one round window button and keeps its glyph, names and colours in step with its kind. The
 * button itself only paints and reports clicks; what a click does is up to whoever connects to it.
 * The setters store their value and ask for a repaint, and paintEvent() then combines kind,
 * scheme, hover, press and focus, with the disc and glyph colours taken from colorsFor(), which
 * reads no member.
 */
#include "desktop/chrome/WindowControlButton.h"

#include "design/SemanticColors.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace zelm::desktop {

WindowControlButton::WindowControlButton(Kind kind, QWidget *parent) : QAbstractButton(parent), m_kind(kind)
{
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(side, side);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover);
    // The initialiser has stored the kind already; this call is for the object name, accessible
    // name and tooltip derived from it.
    setKind(kind);
}

void WindowControlButton::setKind(Kind kind)
{
    m_kind = kind;
    const QString name = accessibleNameOf(kind);
    // Maximise and restore share one object name, so a lookup or style rule by name still finds
    // the button after its kind switches.
    setObjectName(kind == Kind::close      ? QStringLiteral("windowCloseButton")
                  : kind == Kind::minimize ? QStringLiteral("windowMinimizeButton")
                                           : QStringLiteral("windowMaximizeButton"));
    setAccessibleName(name);
    setToolTip(name);
    update();
}

void WindowControlButton::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    update();
}

QString WindowControlButton::accessibleNameOf(Kind kind)
{
    switch (kind) {
    case Kind::close:
        return QStringLiteral("Close");
    case Kind::minimize:
        return QStringLiteral("Minimize");
    case Kind::maximize:
        return QStringLiteral("Maximize");
    case Kind::restore:
        return QStringLiteral("Restore");
    }
    return {};
}

WindowControlButton::Colors WindowControlButton::colorsFor(Kind kind, ColorScheme scheme, bool hovered, bool pressed)
{
    const QColor foreground = SemanticColors::foreground().resolve(scheme);
    Colors colors;
    // At rest the close button skips this branch and looks like the others.
    if (kind == Kind::close && (hovered || pressed)) {
        // The one destructive button turns the design system's danger red.
        colors.disc = SemanticColors::danger().resolve(scheme);
        if (pressed)
            colors.disc = colors.disc.darker(120);
        colors.glyph = SemanticColors::overlayLight().resolve(scheme);
        return colors;
    }
    // A quiet disc of the foreground colour at rest, stronger under the
    // pointer and stronger again while pressed: readable on any backdrop.
    colors.disc = foreground;
    // Pressed is tested first: a button that is both pressed and hovered gets 0.28, not 0.18.
    colors.disc.setAlphaF(pressed ? 0.28f : hovered ? 0.18f : 0.09f);
    colors.glyph = foreground;
    return colors;
}

void WindowControlButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Colors colors = colorsFor(m_kind, m_scheme, m_hovered || underMouse(), isDown());
    // In the 24 px button the 16 px disc starts at (24 - 16) / 2 = 4 px, which leaves a border for
    // the focus ring.
    const QRectF disc(QPointF((width() - discDiameter) / 2.0, (height() - discDiameter) / 2.0),
                      QSizeF(discDiameter, discDiameter));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.disc);
    painter.drawEllipse(disc);

    if (hasFocus()) {
        QColor ring = SemanticColors::foreground().resolve(m_scheme);
        ring.setAlphaF(0.85f);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ring, 1.5));
        // The ring is 16 + 2 * 2.5 = 21 px across, 22.5 px with its stroke, so it still fits the
        // 24 px side; a larger offset would soon be cut off.
        painter.drawEllipse(disc.adjusted(-2.5, -2.5, 2.5, 2.5));
    }

    // Glyphs on a 7 px square at the disc's centre, 1.25 px strokes.
    const QPointF c = disc.center();
    const double h = 3.5;
    QPen pen(colors.glyph, 1.25, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (m_kind) {
    case Kind::close:
        // The ends lie 3 px from the centre on each axis, and the round caps reach a little beyond
        // them.
        painter.drawLine(QPointF(c.x() - h + 0.5, c.y() - h + 0.5), QPointF(c.x() + h - 0.5, c.y() + h - 0.5));
        painter.drawLine(QPointF(c.x() + h - 0.5, c.y() - h + 0.5), QPointF(c.x() - h + 0.5, c.y() + h - 0.5));
        break;
    case Kind::minimize:
        // The centre is at 12 in a 24 px button, on the boundary between two pixel rows. Half a
        // pixel lower the stroke lies mostly in one row and does not blur over two.
        painter.drawLine(QPointF(c.x() - h, c.y() + 0.5), QPointF(c.x() + h, c.y() + 0.5));
        break;
    case Kind::maximize:
        painter.drawRect(QRectF(c.x() - h + 0.5, c.y() - h + 0.5, 2 * h - 1, 2 * h - 1));
        break;
    case Kind::restore: {
        // Two overlapping squares: the front one whole, the back one's
        // visible corner.
        const QRectF front(c.x() - h + 0.5, c.y() - h + 2.5, 2 * h - 2.5, 2 * h - 2.5);
        painter.drawRect(front);
        QPainterPath back;
        // Relative to the centre the front square spans (-3, -1) to (1.5, 3.5). The path goes from
        // its top edge at (-1, -1) up to (-1, -3), right to (3.5, -3), down to (3.5, 1.5) and back
        // to its right edge at (1.5, 1.5). It stays open, so the covered part of the back square
        // is not drawn.
        back.moveTo(front.left() + 2, front.top());
        back.lineTo(front.left() + 2, front.top() - 2);
        back.lineTo(front.right() + 2, front.top() - 2);
        back.lineTo(front.right() + 2, front.bottom() - 2);
        back.lineTo(front.right(), front.bottom() - 2);
        painter.drawPath(back);
        break;
    }
    }
}

void WindowControlButton::keyPressEvent(QKeyEvent *event)
{
    // The base class handles Space itself. animateClick() shows the button pressed for a moment
    // before it emits clicked, and returning here leaves the event accepted, so the key does not
    // go on to the parent widget.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void WindowControlButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WindowControlButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace zelm::desktop

#include "moc_WindowControlButton.cpp"
