/*
 * Builds the sign-in card and runs two independent coroutines from it. A click goes through press,
 * which disables the buttons, to runSignIn, which awaits the sign-in callback and enables them
 * again. An appearance of the screen starts checkPhone, whose answer shows or hides the phone
 * button; leaving the screen cancels that check. Both coroutines can outlast the view, so they
 * copy what they need before the first co_await and test their TaskLife before they touch a member
 * again. A failed callback is logged, while the error line changes only through setError.
 */
#include "mainwindow/views/SignInView.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "design/ContinuousRoundedRect.h"
#include "design/SemanticColors.h"
#include "design/ZelmFont.h"
#include "mainwindow/views/SignInParts.h"

#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

namespace zelm::mainwindow {

namespace {

const Logger logger("auth");

// The card: the sidebar colour in a rounded rectangle (radius 16) with a
// one-point divider stroked inside its border.
class Card final : public QWidget {
public:
    explicit Card(QWidget *parent) : QWidget(parent) {}
    ColorScheme scheme = ColorScheme::light;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        painter.fillPath(continuousRoundedRect(r, 16), SemanticColors::sidebarBackground().resolve(scheme));
        painter.setPen(QPen(SemanticColors::divider().resolve(scheme), 1));
        // The pen is centred on its path, so moving the path in by 0.5 puts the stroke between 0
        // and 1 inside the edge. The radius shrinks by the same 0.5, from 16 to 15.5, to follow
        // the fill's corner.
        painter.drawPath(continuousRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 15.5));
    }
};

void setTextColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

SignInView::SignInView(SignIn onSignIn, std::optional<QString> error, PhoneAvailability phoneAvailability,
                             Scheduler &scheduler, QWidget *parent)
    : QWidget(parent), m_onSignIn(std::move(onSignIn)), m_phoneAvailability(std::move(phoneAvailability))
{
    setObjectName(QStringLiteral("SignInView"));
    auto *outer = new QVBoxLayout(this);
    // The margin to the window.
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    m_card = new Card(this);
    m_card->setObjectName(QStringLiteral("signInCard"));
    m_card->setMaximumWidth(cardMaximumWidth);
    m_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Stretch 100 against 1 and 1 gives the card nearly the whole row until it reaches its maximum
    // of 384; the rest then goes to both sides equally. In a window 800 wide the margins leave
    // 752, so about 184 stays free on each side.
    row->addWidget(m_card, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    auto *stack = new QVBoxLayout(m_card);
    stack->setContentsMargins(28, 28, 28, 28);
    stack->setSpacing(24);

    m_logo = new LogoView(QSize(32, 36), m_card);
    stack->addWidget(m_logo, 0, Qt::AlignHCenter);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(8);
    m_title = new QLabel(QStringLiteral("Welcome to Zelm"), m_card);
    m_title->setFont(ZelmFont::zelmH4Sans.font());
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setWordWrap(true);
    m_subtitle = new QLabel(QStringLiteral("Sign in to your workspace."), m_card);
    m_subtitle->setFont(ZelmFont::zelmBodySmall.font());
    m_subtitle->setAlignment(Qt::AlignHCenter);
    m_subtitle->setWordWrap(true);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    stack->addLayout(titles);

    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(8);
    m_google = new SignInButton(QStringLiteral("Continue with Google"), scheduler, m_card);
    m_microsoft = new SignInButton(QStringLiteral("Continue with Microsoft"), scheduler, m_card);
    m_phone = new SignInButton(QStringLiteral("Continue with phone"), scheduler, m_card);
    // Hidden explicitly, so it does not come up together with its parent; a positive answer in
    // checkPhone shows it.
    m_phone->setVisible(false);
    for (auto [b, method] : {std::pair{m_google, auth::ZelmAuthMethod::Google},
                             std::pair{m_microsoft, auth::ZelmAuthMethod::Microsoft},
                             std::pair{m_phone, auth::ZelmAuthMethod::Phone}}) {
        buttons->addWidget(b);
        const auth::ZelmAuthMethod chosen = method;
        connectGuarded(b, &QAbstractButton::clicked, this, logger, "SignInView::signInButton",
                       [this, chosen] { press(chosen); });
    }
    stack->addLayout(buttons);

    m_error = new QLabel(m_card);
    m_error->setObjectName(QStringLiteral("signInError"));
    m_error->setFont(ZelmFont::zelmBodySmall.font());
    m_error->setAlignment(Qt::AlignHCenter);
    m_error->setWordWrap(true);
    // Without this QLabel would guess the format, and an error that happens to contain markup
    // would be rendered instead of shown as it is.
    m_error->setTextFormat(Qt::PlainText);
    stack->addWidget(m_error);
    setError(std::move(error));
    applyColors();
}

SignInView::~SignInView() { m_phoneCheck.cancel(); }

void SignInView::setError(std::optional<QString> error)
{
    // Verbatim; without an error nothing takes the line's place.
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
}

void SignInView::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    applyColors();
}

void SignInView::setReduceMotion(bool reduce)
{
    for (SignInButton *b : {m_google, m_microsoft, m_phone})
        b->setReduceMotion(reduce);
}

void SignInView::applyColors()
{
    static_cast<Card *>(m_card)->scheme = m_scheme;
    m_logo->setColor(SemanticColors::foreground().resolve(m_scheme));
    setTextColor(m_title, SemanticColors::foreground().resolve(m_scheme));
    setTextColor(m_subtitle, SemanticColors::tertiaryForeground().resolve(m_scheme));
    setTextColor(m_error, SemanticColors::danger().resolve(m_scheme));
    for (SignInButton *b : {m_google, m_microsoft, m_phone})
        b->setColorScheme(m_scheme);
    // Setting the card's scheme field repaints nothing by itself. The card is drawn over this
    // view's background, so updating the view redraws both.
    update();
}

// isHidden tells whether the button itself was hidden, not whether it is on screen, so the list is
// also right before the view is first shown.
QList<SignInButton *> SignInView::visibleButtons() const
{
    QList<SignInButton *> shown;
    for (SignInButton *b : {m_google, m_microsoft, m_phone})
        if (!b->isHidden())
            shown.append(b);
    return shown;
}

SignInButton *SignInView::button(auth::ZelmAuthMethod method) const
{
    switch (method) {
    case auth::ZelmAuthMethod::Google: return m_google;
    case auth::ZelmAuthMethod::Microsoft: return m_microsoft;
    case auth::ZelmAuthMethod::Phone: return m_phone;
    }
    return nullptr;
}

// Covers the phone button even while it is hidden: if the roll-out check answers during a sign-in,
// the button appears already disabled.
void SignInView::setSigningIn(bool signingIn)
{
    m_signingIn = signingIn;
    for (SignInButton *b : {m_google, m_microsoft, m_phone})
        b->setEnabled(!signingIn);
}

void SignInView::press(auth::ZelmAuthMethod method)
{
    if (m_signingIn)
        return;
    // Must come before runSignIn is called. A QCoro task starts running at once, so a callback
    // that finishes without suspending has already reset the flag when the call returns; setting
    // it afterwards would leave the buttons disabled for good.
    setSigningIn(true);
    detach(runSignIn(method), logger, "sign-in press");
}

QCoro::Task<void> SignInView::runSignIn(auth::ZelmAuthMethod method)
{
    // Not bound to the screen: the sign-in goes on when the screen goes, and
    // only the closing write needs the screen.
    TaskLife life = m_guard.life();
    // A lambda's captures live in the function object, so this copy in the coroutine frame keeps
    // them alive when the view and its m_onSignIn are gone.
    SignIn onSignIn = m_onSignIn;
    try {
        auto signIn = onSignIn(method);
        co_await signIn;
    } catch (const Cancelled &) {
    } catch (...) {
        logEscapedException(logger, "sign-in", std::current_exception());
    }
    if (life)
        setSigningIn(false);
}

void SignInView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimized window is
    // restored. They neither restart the check here nor cancel it in hideEvent.
    if (event->spontaneous() || !m_phoneAvailability)
        return;
    m_phoneCheck.cancel();
    m_phoneCheck = CancellationToken::create();
    detach(checkPhone(m_phoneCheck, ++m_phoneGeneration), logger, "phone sign-in check");
}

void SignInView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        m_phoneCheck.cancel();
}

// Show, hide and show again gives generations 1 and 2. If check 1 ends late, 1 no longer equals 2
// and its answer is dropped. After a hide alone the generation is still 1, so the cancelled check
// does store false and hides the button. The life test comes first because the generation may be
// read only while the view exists.
QCoro::Task<void> SignInView::checkPhone(CancellationToken cancel, quint64 generation)
{
    TaskLife life = m_guard.life();
    PhoneAvailability check = m_phoneAvailability;
    bool available = false;
    try {
        auto answer = check(cancel);
        available = co_await answer;
    } catch (...) {
        available = false;
    }
    // A check of an earlier appearance never overwrites a later one's answer.
    if (!life || generation != m_phoneGeneration)
        co_return;
    // A cancelled check answers false, and that is stored like any answer.
    if (cancel.isCancelled())
        available = false;
    m_showPhone = available;
    m_phone->setVisible(available);
}

void SignInView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SemanticColors::background().resolve(m_scheme));
}

} // namespace zelm::mainwindow

#include "moc_SignInView.cpp"
