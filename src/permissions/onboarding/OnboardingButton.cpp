/*
 * Draws a push button by hand and fades its hover tint by reading a clock on a repeating timer.
 * Pointer enter and leave go through setHovered(), which either jumps to the end value or records
 * the starting value and time and lets onHoverFrame() reschedule itself until the fade is over.
 * State changes store values and ask for a repaint; paintEvent() then layers fill, tint, border,
 * focus ring and text.
 */
#include "permissions/onboarding/OnboardingButton.h"

#include "design/ContinuousRoundedRect.h"
#include "design/SemanticColors.h"
#include "design/ZelmFont.h"

#include <QEnterEvent>
#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <chrono>

namespace zelm::permissions {

namespace {

constexpr Duration hoverFade = std::chrono::milliseconds(120);
constexpr Duration hoverFrameInterval = std::chrono::microseconds(16'667);
constexpr qreal cornerRadius = 8;

} // namespace

OnboardingButton::OnboardingButton(const QString &text, bool primary, int horizontalPadding, Scheduler &scheduler,
                                   QWidget *parent)
    : QAbstractButton(parent), m_primary(primary), m_padding(horizontalPadding), m_scheduler(scheduler),
      m_hoverFrame(scheduler)
{
    setText(text);
    setFont(ZelmFont::zelmBodySmallMedium.font());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
}

void OnboardingButton::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    update();
}

void OnboardingButton::setReduceMotion(bool reduce)
{
    m_reduceMotion = reduce;
    // A fade under way jumps to its end value, since its timer is stopped and no later frame would
    // finish it.
    if (reduce && m_hoverFrame.isActive()) {
        m_hoverFrame.stop();
        m_hover = m_hovered ? 1 : 0;
        update();
    }
}

QSize OnboardingButton::sizeHint() const
{
    // Text 80 wide with a padding of 16 gives 80 + 2 * 16 = 112; a minimum width of 120 would win
    // over that.
    return {std::max(m_minimumWidth, fontMetrics().horizontalAdvance(text()) + 2 * m_padding), 36};
}

qreal OnboardingButton::overlayOpacity() const
{
    if (!isEnabled())
        return 0;
    // Pressed replaces the hover tint instead of adding to it, so the overlay is 0.12 at most.
    // Halfway through a fade the hover gives 0.06 * 0.5 = 0.03.
    if (isDown())
        return pressedOverlay;
    return hoverOverlay * m_hover;
}

void OnboardingButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void OnboardingButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

void OnboardingButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    // A button disabled under the pointer gets no leave event.
    if (event->type() == QEvent::EnabledChange)
        update();
}

void OnboardingButton::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    if (m_reduceMotion) {
        m_hover = hovered ? 1 : 0;
        update();
        return;
    }
    // Starting from the present value keeps the tint from jumping when the pointer turns back in
    // the middle of a fade.
    m_hoverFrom = m_hover;
    m_hoverStart = m_scheduler.now();
    m_hoverFrame.start(Duration::zero(), [this] { onHoverFrame(); });
}

void OnboardingButton::onHoverFrame()
{
    const double elapsed = std::chrono::duration<double>(m_scheduler.now() - m_hoverStart).count();
    const double p = std::clamp(elapsed / std::chrono::duration<double>(hoverFade).count(), 0.0, 1.0);
    // Ease out.
    const double eased = 1 - (1 - p) * (1 - p);
    const qreal target = m_hovered ? 1 : 0;
    // At 60 ms of 120, p is 0.5 and eased is 1 - 0.25 = 0.75, so a fade in from 0 stands at 0.75.
    // At p = 1 this lands exactly on the target and no further frame is scheduled.
    m_hover = m_hoverFrom + (target - m_hoverFrom) * eased;
    update();
    if (p < 1)
        m_hoverFrame.start(hoverFrameInterval, [this] { onHoverFrame(); });
}

void OnboardingButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(disabledOpacity);
    const QColor foreground =
        (m_primary ? SemanticColors::primaryContrast() : SemanticColors::foreground()).resolve(m_scheme);
    const QColor fill = (m_primary ? SemanticColors::primary() : SemanticColors::background()).resolve(m_scheme);
    const QPainterPath shape = continuousRoundedRect(QRectF(rect()), cornerRadius);
    painter.fillPath(shape, fill);
    if (const qreal overlay = overlayOpacity(); overlay > 0) {
        QColor tint = foreground;
        // Multiplied, not set, so a text colour that is itself translucent stays in proportion.
        tint.setAlphaF(float(tint.alphaF() * overlay));
        painter.fillPath(shape, tint);
    }
    if (!m_primary) {
        // Stroked inside the edge.
        painter.setPen(QPen(SemanticColors::divider().resolve(m_scheme), 1));
        painter.setBrush(Qt::NoBrush);
        // A pen 1 wide reaches 0.5 to each side of its path, so the path moves in by 0.5 and its
        // radius shrinks to 7.5 to match the outer corner.
        painter.drawPath(continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));
    }
    if (hasFocus()) {
        painter.setPen(QPen(SemanticColors::accent().resolve(m_scheme), 2));
        painter.setBrush(Qt::NoBrush);
        // The ring is 2 wide, so an inset of 1 keeps it inside the widget, over the divider
        // border.
        painter.drawPath(continuousRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), cornerRadius));
    }
    painter.setPen(foreground);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace zelm::permissions

#include "moc_OnboardingButton.cpp"
