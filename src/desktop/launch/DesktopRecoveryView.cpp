/*
 * Lays a backdrop and a bottom pill over a page that cannot be used yet, and decides where clicks
 * stop. State and motion changes go through apply(), which sets the fade target, picks the pill's
 * widgets and ends in layoutPill(), where geometry, mask and mouse transparency are set together.
 * A running fade is driven by onFadeFrame(), which reads the scheduler's clock and books the next
 * frame itself. Colours take a separate route through applyColors() and leave state and layout
 * alone.
 */
#include "desktop/launch/DesktopRecoveryView.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "design/ContinuousRoundedRect.h"
#include "design/SemanticColors.h"
#include "design/ZelmFont.h"
#include "design/ZelmSpinner.h"
#include "design/icons/ZelmIcon.h"
#include "desktop/launch/MainContentScreens.h"
#include "design/WebAppBackground.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace zelm::desktop {

namespace {
const Logger logger("desktop-launch");
} // namespace

namespace {
// Qt returns the key itself when no translation is found, so the English key is then the text on
// screen.
QString recoveryLocalized(const char *key)
{
    return QCoreApplication::translate("Localizable", key);
}

// The lookup result is dereferenced without a check, so name must be one that ZelmIconName knows.
ZelmIcon *glyph(const char *name, QWidget *parent)
{
    // Hidden from accessibility: no label.
    return new ZelmIcon(*ZelmIconName::fromRawValue(std::string_view(name)), 16, std::nullopt, std::nullopt, parent);
}

// The translucent material behind the pill's row.
class Pill final : public QWidget {
public:
    explicit Pill(QWidget *parent) : QWidget(parent) {}
    ColorScheme scheme = ColorScheme::light;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = SemanticColors::background().resolve(scheme);
        fill.setAlphaF(0.86f);
        // Half a pixel inward puts the 1-pixel outline on whole pixels: at width 200 the path runs
        // from 0.5 to 199.5 and the stroke covers 0 to 1 and 199 to 200.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.fillPath(continuousRoundedRect(box, DesktopRecoveryView::pillCornerRadius), fill);
        QColor edge = SemanticColors::divider().resolve(scheme);
        edge.setAlphaF(0.7f);
        painter.setPen(QPen(edge, 1));
        painter.drawPath(continuousRoundedRect(box, DesktopRecoveryView::pillCornerRadius));
    }
};
} // namespace

DesktopRecoveryView::DesktopRecoveryView(State state, std::function<void()> onRetry, Scheduler &scheduler,
                                         QWidget *parent)
    : QWidget(parent), m_state(state), m_pillContent(state), m_onRetry(std::move(onRetry)), m_scheduler(scheduler),
      m_fadeFrame(scheduler)
{
    setObjectName(QStringLiteral("DesktopRecoveryView"));
    m_pill = new Pill(this);
    // The effect covers the pill with its children, so fill, text, glyph and button fade as one.
    m_pillEffect = new QGraphicsOpacityEffect(m_pill);
    m_pill->setGraphicsEffect(m_pillEffect);
    auto *row = new QHBoxLayout(m_pill);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    m_spinner = new ZelmSpinner(16, true, std::nullopt, scheduler, m_pill);
    m_failedGlyph = glyph("alert-circle", m_pill);
    m_stillGlyph = glyph("refresh", m_pill);
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    row->addWidget(m_failedGlyph, 0, Qt::AlignVCenter);
    row->addWidget(m_stillGlyph, 0, Qt::AlignVCenter);
    m_message = new QLabel(m_pill);
    m_message->setFont(ZelmFont::zelmBodySmall.font());
    row->addWidget(m_message, 0, Qt::AlignVCenter);
    auto *retry = new QPushButton(recoveryLocalized("Try again"), m_pill);
    retry->setFont(ZelmFont::zelmBodySmall.font());
    m_retry = retry;
    row->addWidget(m_retry, 0, Qt::AlignVCenter);
    // The callback is looked up at click time, so one set later through setOnRetry() is used, and
    // an empty one makes the click do nothing.
    connectGuarded(m_retry, &QAbstractButton::clicked, this, logger, "DesktopRecoveryView::retry", [this] {
        if (m_onRetry)
            m_onRetry();
    });
    // Both calls touch every child created above, so they come last. Without an animation the
    // first pill stands at its final opacity at once.
    apply();
    applyColors();
}

DesktopRecoveryView::~DesktopRecoveryView() = default;

// An equal state returns early, so repeating it during a fade neither restarts nor cuts that fade.
void DesktopRecoveryView::setState(State state, std::optional<Duration> animation)
{
    if (state == m_state)
        return;
    m_state = state;
    apply(animation);
}

// Calling apply() without an animation also ends a running fade at its target.
void DesktopRecoveryView::setReduceMotion(bool reduce)
{
    m_reduceMotion = reduce;
    m_spinner->setReduceMotion(reduce);
    apply();
}

void DesktopRecoveryView::setBackground(std::optional<QColor> color)
{
    m_background = color;
    update();
}

void DesktopRecoveryView::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    static_cast<Pill *>(m_pill)->scheme = scheme;
    applyColors();
}

void DesktopRecoveryView::apply(std::optional<Duration> animation)
{
    // Refreshed only while there is a pill. When a failure clears, the state has no pill but the
    // content still says failed, so the failure text stays until the fade is over.
    if (hasPill())
        m_pillContent = m_state;
    const double target = hasPill() ? 1 : 0;
    // A length of zero must not start a fade, because onFadeFrame() divides by it.
    if (animation && animation->count() > 0 && !m_reduceMotion && target != m_pillOpacity) {
        // Starting from the present opacity lets a fade turn round halfway without a jump.
        m_fadeFrom = m_pillOpacity;
        m_fadeLength = *animation;
        m_fadeStart = m_scheduler.now();
        m_fadeFrame.start(std::chrono::microseconds(16'667), [this] { onFadeFrame(); });
    } else {
        m_fadeFrame.stop();
        m_pillOpacity = target;
    }
    m_pillEffect->setOpacity(m_pillOpacity);
    // A leaving pill has to stay visible until its opacity reaches 0.
    m_pill->setVisible(hasPill() || m_pillOpacity > 0);

    // Failure wins over progress.
    const bool failed = m_pillContent.failed;
    // Exactly one of the two glyphs and the spinner shows; the still glyph stands in for the
    // spinner under reduced motion.
    m_failedGlyph->setVisible(failed);
    m_stillGlyph->setVisible(!failed && m_reduceMotion);
    m_spinner->setVisible(!failed && !m_reduceMotion);
    m_retry->setVisible(failed);
    m_message->setText(failed ? recoveryLocalized("Zelm couldn\u2019t finish loading.")
                              : recoveryLocalized("Reconnecting\u2026"));
    // The pill's size hint depends on the text and on which children are visible, so layout
    // follows both.
    layoutPill();
    update();
}

// Progress comes from elapsed time, not from a frame count, so late frames do not lengthen the
// fade.
void DesktopRecoveryView::onFadeFrame()
{
    const double elapsed = std::chrono::duration<double>(m_scheduler.now() - m_fadeStart).count();
    const double total = std::chrono::duration<double>(m_fadeLength).count();
    const double p = std::clamp(elapsed / total, 0.0, 1.0);
    // Quadratic ease in and out: p = 0.25 gives 0.125, 0.5 gives 0.5 and 0.75 gives 0.875.
    const double eased = p < 0.5 ? 2 * p * p : 1 - (-2 * p + 2) * (-2 * p + 2) / 2;
    const double target = hasPill() ? 1 : 0;
    m_pillOpacity = m_fadeFrom + (target - m_fadeFrom) * eased;
    m_pillEffect->setOpacity(m_pillOpacity);
    m_pill->setVisible(hasPill() || m_pillOpacity > 0);
    if (p < 1)
        m_fadeFrame.start(std::chrono::microseconds(16'667), [this] { onFadeFrame(); });
}

// Gives the same answer as the mask and mouse attribute set in layoutPill(); change the two
// together. The point is in this view's coordinates.
bool DesktopRecoveryView::takesClicksAt(const QPoint &point) const
{
    if (!rect().contains(point))
        return false;
    if (drawsBackdrop())
        return true;
    // Tests m_state, not m_pillContent, so a failure pill that is fading out takes no clicks.
    return m_state.failed && m_pill->geometry().contains(point);
}

void DesktopRecoveryView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPill();
}

void DesktopRecoveryView::layoutPill()
{
    m_pill->adjustSize();
    const QSize size = m_pill->sizeHint();
    // Centred and pillMargin above the bottom: a 240 by 40 pill in an 800 by 600 view sits at x =
    // 280, y = 540.
    m_pill->setGeometry((width() - size.width()) / 2, height() - pillMargin - size.height(), size.width(),
                        size.height());
    // Clicks: everywhere over the backdrop; only on the failure pill over
    // content or a snapshot; nowhere otherwise (the progress pill included).
    if (drawsBackdrop()) {
        // A mask clips painting as well as clicks, so a leftover one would cut the backdrop down
        // to the pill.
        clearMask();
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
    } else if (m_state.failed) {
        setMask(QRegion(m_pill->geometry()));
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
    } else {
        if (hasPill())
            setMask(QRegion(m_pill->geometry()));
        else
            clearMask();
        // The attribute covers the children too, so the retry button of a fading pill is out of
        // reach.
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
    }
}

void DesktopRecoveryView::applyColors()
{
    const QColor secondary = SemanticColors::secondaryForeground().resolve(m_scheme);
    for (QWidget *w : {static_cast<QWidget *>(m_message), static_cast<QWidget *>(m_failedGlyph),
                       static_cast<QWidget *>(m_stillGlyph)}) {
        QPalette palette = w->palette();
        palette.setColor(QPalette::WindowText, secondary);
        w->setPalette(palette);
    }
    m_spinner->setColor(secondary);
    styleButton(m_retry, m_scheme);
    m_pill->update();
    update();
}

void DesktopRecoveryView::paintEvent(QPaintEvent *)
{
    if (!drawsBackdrop())
        return;
    QPainter painter(this);
    // The default is resolved while painting, so a new scheme needs no more than a repaint.
    painter.fillRect(rect(), m_background.value_or(WebAppBackground::messaging(m_scheme)));
}

} // namespace zelm::desktop

#include "moc_DesktopRecoveryView.cpp"
