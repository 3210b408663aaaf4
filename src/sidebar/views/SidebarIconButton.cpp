#include "sidebar/views/SidebarIconButton.h"

#include "sidebar/views/SidebarPainting.h"

#include "design/ContinuousRoundedRect.h"
#include "design/SemanticColors.h"

#include <QFocusEvent>
#include <QPainter>

namespace zelm::sidebar {

SidebarIconButton::SidebarIconButton(QString icon, qreal iconSize, QSize size, const QString &help, QWidget *parent)
    : QAbstractButton(parent), m_icon(std::move(icon)), m_iconSize(iconSize), m_size(size)
{
    setFixedSize(size);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    setHelp(help);
}

void SidebarIconButton::setIcon(const QString &icon)
{
    m_icon = icon;
    update();
}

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

SidebarButtonInteractionState SidebarIconButton::state() const
{
    return SidebarButtonInteractionState(false, m_hovered, isDown(), hasFocus() && m_keyboardFocus, isEnabled());
}

void SidebarIconButton::enterEvent(QEnterEvent *event)
{
    m_hovered = isEnabled();
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarIconButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SidebarIconButton::focusInEvent(QFocusEvent *event)
{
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
    const QColor background = SidebarButtonLook::background(SidebarButtonChrome::compact(m_radius), s, m_scheme);
    if (background.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(background);
        painter.drawPath(continuousRoundedRect(r, m_radius));
    }
    if (const auto outline = SidebarButtonLook::outline(hasFocus() && m_keyboardFocus, false, {}, m_scheme)) {
        painter.setPen(QPen(outline->color, outline->width));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(continuousRoundedRect(r.adjusted(0.75, 0.75, -0.75, -0.75), m_radius));
    }
    painter.setOpacity(SidebarButtonLook::labelOpacity(s));
    const QColor color = (m_danger     ? SemanticColors::danger()
                          : m_tertiary ? SemanticColors::tertiaryForeground()
                                       : SemanticColors::secondaryForeground())
                             .resolve(m_scheme);
    painting::icon(painter, m_icon, r.center() - QPointF(m_iconSize / 2, m_iconSize / 2), m_iconSize, color);
    if (m_dot) {
        const QRectF dot(r.right() - 2 - 7, r.top() + 5, 7, 7);
        painter.setPen(QPen(SemanticColors::background().resolve(m_scheme), 1.5));
        painter.setBrush(QColor(0x0a, 0x84, 0xff));
        painter.drawEllipse(dot);
    }
}

} // namespace zelm::sidebar

#include "moc_SidebarIconButton.cpp"
