/*
 * Shows the wait for a sign-in and, after a delay, ways out of it. The constructor builds all
 * blocks at once, with the browser failure and the recovery links hidden; later calls only change
 * texts, colours and visibility. applyTexts derives the wording from m_interactive and
 * m_unopenedPage, so both setters end in it. showEvent arms m_troubleTimer and hideEvent stops it,
 * keeping the time left in m_troubleRemaining; when it fires, revealTrouble shows the links and
 * m_fade drives their opacity. Once revealed, the links stay for the life of the view, as
 * m_showTrouble is not reset.
 */
#include "mainwindow/views/SigningInView.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "design/SemanticColors.h"
#include "mainwindow/views/SignInParts.h"
#include "mainwindow/views/Tween.h"

#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace zelm::mainwindow {

namespace {
const Logger logger("auth");
}

SigningInView::SigningInView(bool isInteractive, Retry onRetrySignIn, std::function<void()> onGoBack,
                             Scheduler &scheduler, QWidget *parent)
    : QWidget(parent), m_interactive(isInteractive), m_onRetry(std::move(onRetrySignIn)),
      m_onGoBack(std::move(onGoBack)), m_scheduler(scheduler), m_troubleTimer(scheduler)
{
    setObjectName(QStringLiteral("SigningInView"));
    auto *stack = new QVBoxLayout(this);
    stack->setSpacing(16);
    stack->addStretch(1);
    m_logo = new LogoView(QSize(56, 56), this);
    stack->addWidget(m_logo, 0, Qt::AlignHCenter);
    // 12 below the logo on top of the stack's 16.
    stack->addSpacing(12);
    m_status = new ShimmerLabel(QString(), scheduler, this);
    stack->addWidget(m_status, 0, Qt::AlignHCenter);

    // The browser did not open: what happened and the link to copy.
    m_browserFailure = new QWidget(this);
    m_browserFailure->setObjectName(QStringLiteral("BrowserFailure"));
    auto *failure = new QVBoxLayout(m_browserFailure);
    failure->setContentsMargins(0, 4, 0, 0);
    failure->setSpacing(10);
    m_browserFailureText = new QLabel(QStringLiteral("Copy the sign-in link and open it in your web browser.\n"
                                                     "This window finishes signing in when you're done there."),
                                      m_browserFailure);
    m_browserFailureText->setTextFormat(Qt::PlainText);
    m_browserFailureText->setAlignment(Qt::AlignHCenter);
    failure->addWidget(m_browserFailureText, 0, Qt::AlignHCenter);
    auto *row = new QHBoxLayout();
    row->setSpacing(8);
    m_linkField = new QLineEdit(m_browserFailure);
    // Read-only still lets the user select the link and copy it by hand.
    m_linkField->setReadOnly(true);
    m_linkField->setAccessibleName(QStringLiteral("Sign-in link"));
    m_linkField->setFixedWidth(260);
    m_copyLink = new QPushButton(QStringLiteral("Copy link"), m_browserFailure);
    m_copyLink->setAccessibleName(QStringLiteral("Copy link"));
    m_copyLink->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_linkField);
    row->addWidget(m_copyLink);
    failure->addLayout(row);
    // Unlike the recovery links below, this block gives up its room while hidden, so the layout
    // shifts when it appears.
    m_browserFailure->setVisible(false);
    stack->addWidget(m_browserFailure, 0, Qt::AlignHCenter);

    m_trouble = new QWidget(this);
    auto *links = new QVBoxLayout(m_trouble);
    links->setContentsMargins(0, 12, 0, 0);
    links->setSpacing(10);
    m_retry = new RecoveryLink(QString(), m_trouble);
    m_goBack = new RecoveryLink(QStringLiteral("Use a different sign-in option"), m_trouble);
    // The browser hands the sign-in back through a zelm-assistant: address,
    // which reaches this app only when the desktop has it as their handler.
    m_noReturnHint = new QLabel(
        QStringLiteral("Finished in the browser and nothing happened here? Make Zelm open zelm-assistant: links:\n"
                       "xdg-mime default zelm-assistant.desktop x-scheme-handler/zelm-assistant"),
        m_trouble);
    m_noReturnHint->setObjectName(QStringLiteral("NoReturnHint"));
    m_noReturnHint->setTextFormat(Qt::PlainText);
    m_noReturnHint->setAlignment(Qt::AlignHCenter);
    m_noReturnHint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    links->addWidget(m_noReturnHint, 0, Qt::AlignHCenter);
    links->addWidget(m_retry, 0, Qt::AlignHCenter);
    links->addWidget(m_goBack, 0, Qt::AlignHCenter);
    // The opacity effect changes only the drawing: at 0 the links would still take clicks and
    // focus. That is why the block is hidden as well, and why it starts at 0, so that
    // revealTrouble can make it visible without a flash.
    m_troubleEffect = new QGraphicsOpacityEffect(m_trouble);
    m_troubleEffect->setOpacity(0);
    m_trouble->setGraphicsEffect(m_troubleEffect);
    // Keeps its place, so the logo and the status line do not jump when the
    // links come.
    QSizePolicy keep = m_trouble->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_trouble->setSizePolicy(keep);
    m_trouble->setVisible(false);
    stack->addWidget(m_trouble, 0, Qt::AlignHCenter);
    stack->addStretch(1);

    // The tween starts at its default value of 0 and does not call the lambda until it moves, so
    // the effect had to be set to 0 separately above. The two must agree, or the fade would begin
    // with a jump.
    m_fade = std::make_unique<Tween>(scheduler, [this](double v) { m_troubleEffect->setOpacity(v); });

    connectGuarded(m_retry, &QAbstractButton::clicked, this, logger, "SigningInView::retry",
                   [this] { detach(runRetry(), logger, "retry sign-in"); });
    connectGuarded(m_copyLink, &QAbstractButton::clicked, this, logger, "SigningInView::copyLink", [this] {
        if (!m_unopenedPage)
            return;
        // Fully encoded, as in the link field: a space becomes %20, so the pasted address stays in
        // one piece. The button then reads "Copied" until setUnopenedPage gets a different value.
        QGuiApplication::clipboard()->setText(m_unopenedPage->toString(QUrl::FullyEncoded));
        m_copyLink->setText(QStringLiteral("Copied"));
    });
    connectGuarded(m_goBack, &QAbstractButton::clicked, this, logger, "SigningInView::goBack", [this] {
        if (m_onGoBack)
            m_onGoBack();
    });
    // Both need every widget above to exist. The status line and the retry link were created with
    // empty text and get their first wording here.
    applyTexts();
    applyColors();
}

// Defined here and not in the header, because the unique_ptr can delete the Tween only where its
// full type is known.
SigningInView::~SigningInView() = default;

void SigningInView::setInteractive(bool interactive)
{
    if (m_interactive == interactive)
        return;
    m_interactive = interactive;
    applyTexts();
}

void SigningInView::setUnopenedPage(std::optional<QUrl> page)
{
    // An unchanged page leaves the field alone, with the user's selection in it, and the "Copied"
    // label too.
    if (m_unopenedPage == page)
        return;
    m_unopenedPage = std::move(page);
    m_linkField->setText(m_unopenedPage ? m_unopenedPage->toString(QUrl::FullyEncoded) : QString());
    // setText leaves the cursor at the end, which would scroll a long link to its tail in the 260
    // wide field; this shows its start.
    m_linkField->setCursorPosition(0);
    m_copyLink->setText(QStringLiteral("Copy link"));
    m_browserFailure->setVisible(m_unopenedPage.has_value());
    applyTexts();
}

// An unopened page decides the status line alone and wins over m_interactive, while the retry
// wording and the hint follow m_interactive only. With a page set and m_interactive false, the
// status reads "Your browser didn't open" and the link "Trouble signing in? Open in your browser".
void SigningInView::applyTexts()
{
    if (m_unopenedPage)
        m_status->setText(QStringLiteral("Your browser didn't open"));
    else
        m_status->setText(m_interactive ? QStringLiteral("Complete sign-in in your browser")
                                        : QStringLiteral("Signing in..."));
    m_retry->setText(m_interactive ? QStringLiteral("Browser didn't open? Try again")
                                   : QStringLiteral("Trouble signing in? Open in your browser"));
    m_retry->setAccessibleName(m_retry->text());
    m_retry->updateGeometry();
    m_noReturnHint->setVisible(m_interactive);
}

void SigningInView::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    applyColors();
}

void SigningInView::applyColors()
{
    m_logo->setColor(SemanticColors::foreground().resolve(m_scheme));
    m_status->setColors(SemanticColors::secondaryForeground().resolve(m_scheme),
                        SemanticColors::foreground().resolve(m_scheme));
    m_retry->setColor(SemanticColors::secondaryForeground().resolve(m_scheme));
    m_goBack->setColor(SemanticColors::secondaryForeground().resolve(m_scheme));
    QPalette text = m_browserFailureText->palette();
    text.setColor(QPalette::WindowText, SemanticColors::secondaryForeground().resolve(m_scheme));
    m_browserFailureText->setPalette(text);
    m_noReturnHint->setPalette(text);
}

// isVisible is also false when a parent is hidden, so a hidden screen reports 0 even if the fade
// has already reached 1.
double SigningInView::troubleOpacity() const { return m_trouble->isVisible() ? m_fade->value() : 0; }

void SigningInView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_showTrouble || m_troubleTimer.isActive())
        return;
    // A minimized window paused the wait; an appearance of its own starts it
    // afresh.
    if (!event->spontaneous())
        m_troubleRemaining = troubleDelay;
    // Taken anew at each start, because hideEvent subtracts only the time since the last one from
    // what was left.
    m_troubleArmedAt = m_scheduler.now();
    m_troubleTimer.start(m_troubleRemaining,
                         [this] { callSafely(logger, "trouble links", [this] { revealTrouble(); }); });
}

void SigningInView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // No timer runs while the screen is hidden. Links not shown by now are
    // never shown for this appearance; a minimized window keeps what is left.
    if (m_troubleTimer.isActive()) {
        m_troubleTimer.stop();
        const Duration waited = m_scheduler.now() - m_troubleArmedAt;
        // Minimized after 4 s, the wait keeps 10 - 4 = 6 s; restored and minimized again 5 s
        // later, it keeps 1 s. The lower bound covers a timer that is due but has not fired yet:
        // after 10.2 s the rest is 0, not -0.2 s.
        m_troubleRemaining = std::max(Duration::zero(), m_troubleRemaining - waited);
    }
    if (!event->spontaneous())
        m_troubleRemaining = troubleDelay;
}

void SigningInView::revealTrouble()
{
    m_showTrouble = true;
    m_trouble->setVisible(true);
    m_fade->animate(1, troubleFade, TweenCurve::easeInOut);
}

// The callback is copied into the coroutine frame, and no member is used after the co_await, so
// the view may go away during a retry. An empty callback makes the retry link do nothing.
QCoro::Task<void> SigningInView::runRetry()
{
    const TaskLife life = m_guard.life();
    Retry retry = m_onRetry;
    if (!retry)
        co_return;
    // Its return is not observed; the links stay.
    auto task = retry();
    co_await task;
}

} // namespace zelm::mainwindow

#include "moc_SigningInView.cpp"
