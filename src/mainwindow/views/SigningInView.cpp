#include "mainwindow/views/SigningInView.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "design/SemanticColors.h"
#include "mainwindow/views/SignInParts.h"
#include "mainwindow/views/Tween.h"

#include <QGraphicsOpacityEffect>
#include <QShowEvent>
#include <QVBoxLayout>

namespace zelm::mainwindow {

namespace {
const Logger logger("auth");
}

SigningInView::SigningInView(bool isInteractive, Retry onRetrySignIn, std::function<void()> onGoBack,
                             Scheduler &scheduler, QWidget *parent)
    : QWidget(parent), m_interactive(isInteractive), m_onRetry(std::move(onRetrySignIn)),
      m_onGoBack(std::move(onGoBack)), m_troubleTimer(scheduler)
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

    m_trouble = new QWidget(this);
    auto *links = new QVBoxLayout(m_trouble);
    links->setContentsMargins(0, 12, 0, 0);
    links->setSpacing(10);
    m_retry = new RecoveryLink(QString(), m_trouble);
    m_goBack = new RecoveryLink(QStringLiteral("Use a different sign-in option"), m_trouble);
    links->addWidget(m_retry, 0, Qt::AlignHCenter);
    links->addWidget(m_goBack, 0, Qt::AlignHCenter);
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

    m_fade = std::make_unique<Tween>(scheduler, [this](double v) { m_troubleEffect->setOpacity(v); });

    connectGuarded(m_retry, &QAbstractButton::clicked, this, logger, "SigningInView::retry",
                   [this] { detach(runRetry(), logger, "retry sign-in"); });
    connectGuarded(m_goBack, &QAbstractButton::clicked, this, logger, "SigningInView::goBack", [this] {
        if (m_onGoBack)
            m_onGoBack();
    });
    applyTexts();
    applyColors();
}

SigningInView::~SigningInView() = default;

void SigningInView::setInteractive(bool interactive)
{
    if (m_interactive == interactive)
        return;
    m_interactive = interactive;
    applyTexts();
}

void SigningInView::applyTexts()
{
    m_status->setText(m_interactive ? QStringLiteral("Complete sign-in in your browser")
                                    : QStringLiteral("Signing in..."));
    m_retry->setText(m_interactive ? QStringLiteral("Browser didn't open? Try again")
                                   : QStringLiteral("Trouble signing in? Open in your browser"));
    m_retry->setAccessibleName(m_retry->text());
    m_retry->updateGeometry();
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
}

double SigningInView::troubleOpacity() const { return m_trouble->isVisible() ? m_fade->value() : 0; }

void SigningInView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous() || m_showTrouble)
        return;
    m_troubleTimer.start(troubleDelay, [this] { callSafely(logger, "trouble links", [this] { revealTrouble(); }); });
}

void SigningInView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Links not shown by now are never shown for this appearance.
    if (!event->spontaneous())
        m_troubleTimer.stop();
}

void SigningInView::revealTrouble()
{
    m_showTrouble = true;
    m_trouble->setVisible(true);
    m_fade->animate(1, troubleFade, TweenCurve::easeInOut);
}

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
