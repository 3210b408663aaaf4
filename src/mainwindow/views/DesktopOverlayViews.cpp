/*
 * Builds and paints two workspace overlays: a full launch cover, and a recovery bar that either
 * floats over usable content or sits on a full cover. In both, the constructor creates all the
 * child widgets once, and later state changes only show, hide, reword or move them. Colours are
 * resolved again from the stored scheme whenever it changes, while the backgrounds are painted by
 * the overlay itself, beneath its children.
 */
#include "mainwindow/views/DesktopOverlayViews.h"

#include "design/ContinuousRoundedRect.h"
#include "design/SemanticColors.h"
#include "design/ZelmFont.h"
#include "design/ZelmSpinner.h"
#include "mainwindow/views/SignInParts.h"
#include "mainwindow/views/WebAppBackground.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace zelm::mainwindow {

namespace {
// Changes only the WindowText role, which a QLabel uses for its text, and keeps the rest of the
// widget's palette.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}
} // namespace

// --- DesktopLaunchView ---------------------------------------------------------

DesktopLaunchView::DesktopLaunchView(bool failed, std::function<void()> onRetry, Scheduler &scheduler, QWidget *parent)
    : QWidget(parent), m_failed(failed), m_onRetry(std::move(onRetry))
{
    setObjectName(QStringLiteral("DesktopLaunchView"));
    auto *stack = new QVBoxLayout(this);
    stack->setSpacing(20);
    // This stretch and the equal one at the end share the spare height, which keeps the column
    // vertically centred.
    stack->addStretch(1);
    m_logo = new LogoView(QSize(56, 56), this);
    stack->addWidget(m_logo, 0, Qt::AlignHCenter);
    m_spinner = new ZelmSpinner(24, true, std::nullopt, scheduler, this);
    stack->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_message = new QLabel(QStringLiteral("Your workspace didn't load."), this);
    m_message->setFont(ZelmFont::zelmBodySmall.font());
    m_message->setAlignment(Qt::AlignHCenter);
    stack->addWidget(m_message, 0, Qt::AlignHCenter);
    auto *retry = new MacSignInButton(QStringLiteral("Try again"), scheduler, this);
    retry->setFixedWidth(160);
    m_retry = retry;
    stack->addWidget(m_retry, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    // An empty callback is allowed; the click then does nothing.
    connect(m_retry, &QAbstractButton::clicked, this, [this] {
        if (m_onRetry)
            m_onRetry();
    });
    // Must come after the widgets are built, because setFailed() and applyColors() use them
    // without a null test.
    setFailed(failed);
    applyColors();
}

// The spinner stands for loading, the message and button for failure, so the two sets are never
// shown together. Hidden widgets take no room in the layout, so the logo moves to stay centred
// with what remains.
void DesktopLaunchView::setFailed(bool failed)
{
    m_failed = failed;
    m_spinner->setVisible(!failed);
    m_message->setVisible(failed);
    m_retry->setVisible(failed);
}

void DesktopLaunchView::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    applyColors();
}

void DesktopLaunchView::applyColors()
{
    m_logo->setColor(SemanticColors::foreground().resolve(m_scheme));
    setTextColor(m_message, SemanticColors::secondaryForeground().resolve(m_scheme));
    // The cast relies on the constructor having stored a MacSignInButton in m_retry; another kind
    // of button there would make it undefined behaviour.
    static_cast<MacSignInButton *>(m_retry)->setColorScheme(m_scheme);
    m_spinner->setColor(SemanticColors::secondaryForeground().resolve(m_scheme));
    update();
}

void DesktopLaunchView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), WebAppBackground::messaging(m_scheme));
}

// --- DesktopRecoveryView -------------------------------------------------------

DesktopRecoveryView::DesktopRecoveryView(State state, std::function<void()> onRetry, Scheduler &scheduler,
                                         QWidget *parent)
    : QWidget(parent), m_onRetry(std::move(onRetry))
{
    setObjectName(QStringLiteral("DesktopRecoveryView"));
    m_bar = new QWidget(this);
    auto *row = new QHBoxLayout(m_bar);
    row->setContentsMargins(16, 8, 8, 8);
    row->setSpacing(12);
    m_spinner = new ZelmSpinner(16, true, std::nullopt, scheduler, m_bar);
    row->addWidget(m_spinner);
    m_message = new QLabel(m_bar);
    m_message->setFont(ZelmFont::zelmBodySmall.font());
    row->addWidget(m_message);
    auto *retry = new MacSignInButton(QStringLiteral("Try again"), scheduler, m_bar);
    retry->setFixedWidth(120);
    m_retry = retry;
    row->addWidget(m_retry);
    connect(m_retry, &QAbstractButton::clicked, this, [this] {
        if (m_onRetry)
            m_onRetry();
    });
    m_state = state;
    setState(state);
    applyColors();
}

void DesktopRecoveryView::setState(State state)
{
    m_state = state;
    m_message->setText(state.failed ? QStringLiteral("Your workspace couldn't be restored.")
                                    : QStringLiteral("Restoring your workspace…"));
    // A full cover shows the spinner even when no progress was asked for, since there is nothing
    // else to look at. With failed and showProgress both false, it is hidden over usable content
    // and shown without it.
    m_spinner->setVisible(!state.failed && (state.showProgress || !state.hasUsableContent));
    // Comes after the text and the spinner have changed, because both affect the width the bar
    // asks for.
    layoutBar();
    update();
}

// Matches the mask set in layoutBar(): the bar alone over usable content, otherwise the whole
// widget.
QRect DesktopRecoveryView::coveredRect() const { return m_state.hasUsableContent ? m_bar->geometry() : rect(); }

void DesktopRecoveryView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutBar();
}

void DesktopRecoveryView::layoutBar()
{
    m_bar->adjustSize();
    const QSize bar = m_bar->sizeHint();
    // Centred on a full cover; near the top over usable content.
    const int y = m_state.hasUsableContent ? 24 : (height() - bar.height()) / 2;
    // In an 800 by 600 overlay, a 400 by 48 bar gets x = 200, and y = 276 on a full cover or 24
    // over content. The geometry must be set before the mask below is taken from it.
    m_bar->setGeometry((width() - bar.width()) / 2, y, bar.width(), bar.height());
    // Over usable content only the bar takes clicks; the workspace stays usable.
    if (m_state.hasUsableContent)
        setMask(QRegion(m_bar->geometry()));
    else
        clearMask();
}

void DesktopRecoveryView::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    applyColors();
}

void DesktopRecoveryView::applyColors()
{
    setTextColor(m_message, SemanticColors::foreground().resolve(m_scheme));
    static_cast<MacSignInButton *>(m_retry)->setColorScheme(m_scheme);
    m_spinner->setColor(SemanticColors::secondaryForeground().resolve(m_scheme));
    update();
}

void DesktopRecoveryView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_state.hasUsableContent)
        painter.fillRect(rect(), WebAppBackground::messaging(m_scheme));
    const QRectF bar = QRectF(m_bar->geometry());
    // The bar's shape is drawn here and not by m_bar, so this geometry has to be the one
    // layoutBar() last set.
    painter.fillPath(continuousRoundedRect(bar, 12), SemanticColors::sidebarBackground().resolve(m_scheme));
    painter.setPen(QPen(SemanticColors::divider().resolve(m_scheme), 1));
    // A one-pixel line is centred on its path, so the path is moved in by half a pixel to keep the
    // line inside the bar and its mask. The radius shrinks by the same half, from 12 to 11.5, so
    // the corners stay parallel.
    painter.drawPath(continuousRoundedRect(bar.adjusted(0.5, 0.5, -0.5, -0.5), 11.5));
}

} // namespace zelm::mainwindow
