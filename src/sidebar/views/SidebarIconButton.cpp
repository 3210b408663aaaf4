/*
 * Draws a compact icon button and eases its highlight and size. Hover and press events first hand
 * the look on screen to the motion object, then flip the stored flag, and painting blends from
 * that old look towards the one the flags now ask for. Accessibility settings reach both the
 * motion and the outline. The button has no selected state, and its motion uses the single key 0.
 */
#include "sidebar/views/SidebarIconButton.h"

#include "sidebar/views/SidebarPainting.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "design/ContinuousRoundedRect.h"
#include "design/SemanticColors.h"

#include <QFocusEvent>
#include <QPainter>

namespace zelm::sidebar {

namespace {
const Logger logger("sidebar");
}

SidebarIconButton::SidebarIconButton(QString icon, qreal iconSize, QSize size, const QString &help, QWidget *parent,
                                     Scheduler &scheduler)
    : QAbstractButton(parent), m_icon(std::move(icon)), m_iconSize(iconSize), m_size(size),
      m_motion(scheduler, [this] { update(); })
{
    setFixedSize(size);
    // Tab can focus the button but a click does not, so clicking leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    setHelp(help);
    // Mouse, Space and a drag off the button all flip the pressed flag
    // through these.
    connectGuarded(this, &QAbstractButton::pressed, this, logger, "SidebarIconButton::pressed",
                   [this] { pressChanged(); });
    connectGuarded(this, &QAbstractButton::released, this, logger, "SidebarIconButton::released",
                   [this] { pressChanged(); });
}

void SidebarIconButton::setIcon(const QString &icon)
{
    m_icon = icon;
    update();
}

// The button shows no text, so the tool tip also serves as its accessible name.
void SidebarIconButton::setHelp(const QString &help)
{
    setToolTip(help);
    setAccessibleName(help);
}

void SidebarIconButton::setShowsDot(bool shows)
{
    m_dot = shows;
    update();
}

void SidebarIconButton::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    update();
}

void SidebarIconButton::setAccessibility(SidebarAccessibility access)
{
    m_access = access;
    m_motion.setReduceMotion(access.reduceMotion);
    update();
}

// Hover and press are parameters because the callers differ: state() reads the live pressed flag,
// drawnLook() the one last eased to.
SidebarButtonInteractionState SidebarIconButton::stateWith(bool hovered, bool down) const
{
    return SidebarButtonInteractionState(false, hovered, down, hasFocus() && m_keyboardFocus, isEnabled());
}

SidebarButtonInteractionState SidebarIconButton::state() const
{
    return stateWith(m_hovered, isDown());
}

SidebarButtonMotion::Look SidebarIconButton::lookFor(const SidebarButtonInteractionState &state) const
{
    return {SidebarButtonLook::background(SidebarButtonChrome::compact(m_radius), state, m_scheme),
            state.scale(m_access.reduceMotion)};
}

// Uses m_down, not isDown(): when the pressed signal arrives, isDown() has already changed, and
// the old look would be lost as a starting point.
SidebarButtonMotion::Look SidebarIconButton::drawnLook() const
{
    return m_motion.look(0, lookFor(stateWith(m_hovered, m_down)));
}

void SidebarIconButton::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    // Must run before the flag changes, since drawnLook() reads m_hovered for the look to start
    // from.
    m_motion.change(0, drawnLook(), SidebarButtonMotion::hoverDuration);
    m_hovered = hovered;
    update();
}

void SidebarIconButton::pressChanged()
{
    // Ignores a signal that brings no change, which would otherwise restart the easing.
    if (isDown() == m_down)
        return;
    m_motion.change(0, drawnLook(), SidebarButtonMotion::pressDuration);
    m_down = isDown();
    update();
}

void SidebarIconButton::enterEvent(QEnterEvent *event)
{
    // Entering a disabled button does not count as hover. If it is enabled while the pointer rests
    // on it, the highlight waits for the next enter event.
    setHovered(isEnabled());
    QAbstractButton::enterEvent(event);
}

void SidebarIconButton::leaveEvent(QEvent *event)
{
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}

void SidebarIconButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    // A button disabled under the pointer stops tracking it.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        setHovered(false);
}

void SidebarIconButton::focusInEvent(QFocusEvent *event)
{
    // Focus from other causes, such as the window becoming active, draws no ring.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason
                      || event->reason() == Qt::ShortcutFocusReason;
    update();
    QAbstractButton::focusInEvent(event);
}

void SidebarIconButton::focusOutEvent(QFocusEvent *event)
{
    m_keyboardFocus = false;
    update();
    QAbstractButton::focusOutEvent(event);
}

void SidebarIconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SidebarButtonInteractionState s = state();
    const QRectF r = rect();
    const SidebarButtonMotion::Look look = drawnLook();
    // A press shrinks the whole button about its centre.
    if (look.scale != 1) {
        // Scaling works from the origin, so the centre is moved there and back; otherwise the
        // button would shrink towards its top left corner.
        painter.translate(r.center());
        painter.scale(look.scale, look.scale);
        painter.translate(-r.center());
    }
    if (look.background.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(look.background);
        painter.drawPath(continuousRoundedRect(r, m_radius));
    }
    if (const auto outline = SidebarButtonLook::outline(hasFocus() && m_keyboardFocus, false, m_access, m_scheme)) {
        // Half the line width keeps the stroke inside the widget: a focus ring of 1.5 moves in by
        // 0.75.
        const qreal inset = outline->width / 2;
        painter.setPen(QPen(outline->color, outline->width));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(continuousRoundedRect(r.adjusted(inset, inset, -inset, -inset), m_radius));
    }
    // Set only after the highlight and outline, so a disabled button fades its icon and dot but
    // not those.
    painter.setOpacity(SidebarButtonLook::labelOpacity(s));
    // Danger takes precedence over tertiary when both are set.
    const QColor color = (m_danger     ? SemanticColors::danger()
                          : m_tertiary ? SemanticColors::tertiaryForeground()
                                       : SemanticColors::secondaryForeground())
                             .resolve(m_scheme);
    painting::icon(painter, m_icon, r.center() - QPointF(m_iconSize / 2, m_iconSize / 2), m_iconSize, color);
    if (m_dot) {
        // Leaves 2 to the right edge and 5 to the top: in a button 28 wide the dot spans 19 to 26.
        // Its outline in the background colour sets it off from the icon.
        const QRectF dot(r.right() - 2 - 7, r.top() + 5, 7, 7);
        painter.setPen(QPen(SemanticColors::background().resolve(m_scheme), 1.5));
        painter.setBrush(QColor(0x0a, 0x84, 0xff));
        painter.drawEllipse(dot);
    }
}

} // namespace zelm::sidebar

#include "moc_SidebarIconButton.cpp"
