/*
 * Decides when the beta card is open and draws the card itself. The two classes do not know each
 * other: the card reports hover and button clicks as signals, while the visibility object takes
 * hover flags and emits a signal when the card should open or close. Both flags run through one
 * update step, which opens at once and closes by timer.
 */
#include "sidebar/views/SidebarBetaPopover.h"

#include "sidebar/views/GlassCard.h"
#include "sidebar/views/SidebarPainting.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "design/SemanticColors.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelm::sidebar {

namespace {
const Logger logger("sidebar");
}

BetaPopoverVisibility::BetaPopoverVisibility(Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_close(scheduler)
{
}

void BetaPopoverVisibility::setPillHovered(bool hovered)
{
    m_pillHovered = hovered;
    update();
}

void BetaPopoverVisibility::setCardHovered(bool hovered)
{
    m_cardHovered = hovered;
    update();
}

// Both flags must go along with the timer: a flag left set would make the next update open the
// card again. A later hover report can reopen it.
void BetaPopoverVisibility::dismiss()
{
    m_close.stop();
    m_pillHovered = false;
    m_cardHovered = false;
    setVisible(false);
}

void BetaPopoverVisibility::update()
{
    // Each hover report cancels the pending close. If the pointer leaves the pill at 0 ms and
    // reaches the card at 100 ms, the close due at 250 ms never runs.
    m_close.stop();
    if (m_pillHovered || m_cardHovered) {
        setVisible(true);
        return;
    }
    m_close.start(closeDelay, guarded(logger, "BetaPopoverVisibility::close", [this] {
                      if (!m_pillHovered && !m_cardHovered)
                          setVisible(false);
                  }));
}

void BetaPopoverVisibility::setVisible(bool visible)
{
    if (m_visible == visible)
        return;
    // Set before the signal, so a slot that asks isVisible() gets the new value.
    m_visible = visible;
    Q_EMIT visibleChanged(visible);
}

// The tool tip flag makes this a window of its own even with a parent. It needs the translucent
// background so that the corners outside the rounded shape stay clear.
BetaPopoverCard::BetaPopoverCard(QWidget *parent) : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("betaPopover"));
    setAttribute(Qt::WA_TranslucentBackground);
    // With margins of 14 on both sides, 212 remain for the text, and the body wraps within that.
    setFixedWidth(240);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    m_title = new QLabel(QStringLiteral("Zelm for Linux is in beta"), this);
    m_title->setFont(painting::font(this, 13, QFont::DemiBold));
    m_body = new QLabel(QStringLiteral("Things may still be rough around the edges — we'd love to hear what's working "
                                       "and what isn't."),
                        this);
    m_body->setWordWrap(true);
    m_body->setFont(painting::font(this, 12));
    m_button = new QPushButton(QStringLiteral("Send feedback"), this);
    m_button->setDefault(true);
    column->addWidget(m_title);
    column->addWidget(m_body);
    column->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this,
            guarded(logger, "BetaPopoverCard::feedback", [this] { Q_EMIT feedbackRequested(); }));
    // Comes last because it writes to both labels and the button, which must exist by then.
    setColorScheme(ColorScheme::light);
}

void BetaPopoverCard::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    // One palette copy serves both labels; only the text colour is changed between them.
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, SemanticColors::foreground().resolve(scheme));
    m_title->setPalette(palette);
    palette.setColor(QPalette::WindowText, SemanticColors::secondaryForeground().resolve(scheme));
    m_body->setPalette(palette);
    // The prominent button: the primary colour, its contrast text.
    m_button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px;"
                                           " padding: 7px; font-weight: 500; }")
                                .arg(SemanticColors::primary().resolve(scheme).name(QColor::HexArgb),
                                     SemanticColors::primaryContrast().resolve(scheme).name(QColor::HexArgb)));
    update();
}

void BetaPopoverCard::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    Q_EMIT hoverChanged(true);
}

void BetaPopoverCard::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    Q_EMIT hoverChanged(false);
}

void BetaPopoverCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    glass::paintCard(painter, QRectF(rect()), m_scheme);
}

} // namespace zelm::sidebar

#include "moc_SidebarBetaPopover.cpp"
