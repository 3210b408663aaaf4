/*
 * Draws the launch screen from inputs read once at construction, and shows a failure block with an
 * optional retry below the tile. The first show starts a clock; each frame asks for a repaint, and
 * paintEvent() derives the positions from the time elapsed, so no animation state is stored beyond
 * the start time. Setters change one value and then repaint or lay out again. The failure block is
 * made of real child widgets, while tile and greeting are painted.
 */
#include "desktop/launch/DesktopLaunchView.h"

#include "auth/CachedAuthInfo.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/UserDefaults.h"
#include "design/ContinuousRoundedRect.h"
#include "design/DesktopNimbetAvatarTile.h"
#include "design/SemanticColors.h"
#include "design/ZelmFont.h"
#include "desktop/launch/DesktopLaunchAvatar.h"
#include "desktop/launch/MainContentScreens.h"
#include "design/WebAppBackground.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

namespace zelm::desktop {

namespace {
const Logger logger("desktop-launch");
} // namespace

namespace {
// About 60 frames a second.
constexpr Duration frameInterval = std::chrono::microseconds(16'667);

QString localized(const char *key)
{
    return QCoreApplication::translate("Localizable", key);
}
} // namespace

DesktopLaunchView::Inputs DesktopLaunchView::Inputs::load(const DesktopLaunchAvatarCache &cache,
                                                          UserDefaults &defaults)
{
    Inputs inputs;
    inputs.avatar = cache.cachedImage();
    // Takes the optional accent, not cachedAccent(), so that the fallback can still follow a later
    // change of colour scheme.
    inputs.accent = cache.cachedAccentColor();
    if (const auto user = auth::CachedAuthInfo::load(defaults))
        inputs.userName = user->name;
    return inputs;
}

DesktopLaunchView::DesktopLaunchView(bool failed, std::function<void()> onRetry, Scheduler &scheduler,
                                     QWidget *parent)
    : DesktopLaunchView(failed, std::move(onRetry),
                        Inputs::load(DesktopLaunchAvatarCache::shared(), UserDefaults::standard()), scheduler, parent)
{
}

DesktopLaunchView::DesktopLaunchView(bool failed, std::function<void()> onRetry, Inputs inputs, Scheduler &scheduler,
                                     QWidget *parent)
    : QWidget(parent), m_failed(failed), m_inputs(std::move(inputs)), m_scheduler(scheduler), m_frame(scheduler)
{
    setObjectName(QStringLiteral("DesktopLaunchView"));

    m_tileAccessible = new QWidget(this);
    // This widget exists for assistive technology only: it carries a name and the tile's geometry,
    // and must not swallow clicks.
    m_tileAccessible->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_tileAccessible->setAccessibleName(localized("Loading Zelm"));

    m_failure = new QWidget(this);
    auto *stack = new QVBoxLayout(m_failure);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    m_message = new QLabel(localized("Zelm couldn\u2019t finish loading."), m_failure);
    m_message->setFont(ZelmFont::zelmBodySmall.font());
    m_message->setAlignment(Qt::AlignHCenter);
    stack->addWidget(m_message, 0, Qt::AlignHCenter);
    m_retry = new QPushButton(localized("Try again"), m_failure);
    stack->addWidget(m_retry, 0, Qt::AlignHCenter);
    // The action is looked up at click time, so setOnRetry() can replace it without connecting
    // again.
    connectGuarded(m_retry, &QAbstractButton::clicked, this, logger, "DesktopLaunchView::retry", [this] {
        if (m_onRetry)
            m_onRetry();
    });

    // These three touch the label, the button and the block, so they come after all of them exist.
    setOnRetry(std::move(onRetry));
    setFailed(failed);
    applyColors();
}

DesktopLaunchView::~DesktopLaunchView() = default;

void DesktopLaunchView::setFailed(bool failed)
{
    m_failed = failed;
    m_failure->setVisible(failed);
    layoutFailure();
}

void DesktopLaunchView::setOnRetry(std::function<void()> onRetry)
{
    m_onRetry = std::move(onRetry);
    m_retry->setVisible(bool(m_onRetry));
    // Hiding or showing the button changes the block's size hint, so it has to be centred again.
    layoutFailure();
}

QAbstractButton *DesktopLaunchView::retryButton() const
{
    // The button itself exists from construction on; null only says that there is no action behind
    // it.
    return m_onRetry ? m_retry : nullptr;
}

void DesktopLaunchView::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    applyColors();
}

// A visible view whose entrance was held back has already had its show event, so lifting the
// setting starts the entrance here.
void DesktopLaunchView::setReduceMotion(bool reduce)
{
    m_reduceMotion = reduce;
    if (reduce)
        m_frame.stop();
    else if (isVisible() && !m_started)
        start();
    update();
}

QString DesktopLaunchView::greeting() const
{
    return desktopLaunchGreeting(m_inputs.userName);
}

void DesktopLaunchView::setBackground(std::optional<QColor> background)
{
    if (m_inputs.background == background)
        return;
    m_inputs.background = background;
    update();
}

QColor DesktopLaunchView::backgroundColor() const
{
    // Resolved on each call, so the default follows setColorScheme() while a background from the
    // page stays fixed.
    return m_inputs.background.value_or(WebAppBackground::messaging(m_scheme));
}

QColor DesktopLaunchView::accentColor() const
{
    return m_inputs.accent.value_or(SemanticColors::secondaryForeground().resolve(m_scheme));
}

DesktopLaunchMotion DesktopLaunchView::motion() const
{
    // Reduced motion wins over the clock, so the view is drawn at rest even if the entrance never
    // started.
    if (m_reduceMotion)
        return DesktopLaunchMotion::resting();
    if (!m_started)
        return DesktopLaunchMotion::initial();
    const double elapsed = std::chrono::duration<double>(m_scheduler.now() - m_startedAt).count();
    return DesktopLaunchMotion::at(elapsed);
}

QRectF DesktopLaunchView::tileRect() const
{
    const qreal side = DesktopNimbetAvatarTile::side;
    return QRectF(width() / 2.0 - side / 2, height() / 2.0 - side / 2, side, side);
}

void DesktopLaunchView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The entrance plays once, on the first appearance.
    if (!m_started && !m_reduceMotion)
        start();
}

void DesktopLaunchView::start()
{
    m_started = true;
    // All positions are measured from this moment. A late frame skips ahead and doesn't stretch
    // the entrance.
    m_startedAt = m_scheduler.now();
    m_frame.start(frameInterval, [this] { onFrame(); });
    update();
}

void DesktopLaunchView::onFrame()
{
    // Repaints before deciding whether to go on, so the first frame at or past 0.72 s is still
    // drawn, with the resting values. After it no further timer is set.
    update();
    const double elapsed = std::chrono::duration<double>(m_scheduler.now() - m_startedAt).count();
    if (elapsed < DesktopLaunchMotion::duration && !m_reduceMotion)
        m_frame.start(frameInterval, [this] { onFrame(); });
}

void DesktopLaunchView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Keeps the accessible area over the painted tile, which is centred and so moves with each
    // resize.
    m_tileAccessible->setGeometry(tileRect().toAlignedRect());
    layoutFailure();
}

void DesktopLaunchView::layoutFailure()
{
    m_failure->adjustSize();
    const QSize size = m_failure->sizeHint();
    // The block's centre lies 120 below the view's centre, whatever the block's height.
    const QPointF centre(width() / 2.0, height() / 2.0 + failureDrop);
    m_failure->setGeometry(int(centre.x() - size.width() / 2.0), int(centre.y() - size.height() / 2.0), size.width(),
                           size.height());
}

void DesktopLaunchView::applyColors()
{
    QPalette palette = m_message->palette();
    palette.setColor(QPalette::WindowText, SemanticColors::secondaryForeground().resolve(m_scheme));
    m_message->setPalette(palette);
    styleButton(m_retry, m_scheme);
    update();
}

void DesktopLaunchView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
    const DesktopLaunchMotion m = motion();
    // At the very start the opacity is 0, so the background alone is enough and no layer is built.
    if (m.surfaceOpacity <= 0)
        return;

    // Tile, shadow and greeting go into one layer first, so they move and
    // fade as one picture.
    const qreal dpr = devicePixelRatioF();
    // Sized in device pixels: a 400 x 300 view at ratio 2 gets an 800 x 600 layer. The ratio set
    // next lets the painting below keep using logical coordinates.
    QImage layer((size() * dpr), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        const QRectF tile = tileRect();
        const QColor accent = accentColor();
        if (m_inputs.avatar) {
            // A soft shadow of the accent, 14 pt of blur, 5 pt down.
            const int steps = 14;
            // Stacks 14 faint shapes from the largest to the smallest. Their opacities are 0.02 *
            // (1 - i / 15), from about 0.001 at i = 14 to 0.019 at i = 1, and add up to 0.14, so
            // the shade is densest where all of them overlap and fades outwards.
            for (int i = steps; i >= 1; --i) {
                QColor shade = accent;
                shade.setAlphaF(float(0.14 * 2.0 / steps * (1.0 - double(i) / (steps + 1))));
                const QRectF r = tile.translated(0, 5).adjusted(-i, -i, i, i);
                // The corner radius grows with the rectangle, which keeps the outlines parallel.
                lp.fillPath(continuousRoundedRect(r, DesktopNimbetAvatarTile::cornerRadius + i), shade);
            }
        }
        DesktopNimbetAvatarTile::Inputs tileInputs;
        tileInputs.avatar = m_inputs.avatar;
        tileInputs.accent = accent;
        tileInputs.tintFill = true;
        // Moves only the portrait inside the tile. The tile as a whole moves with the layer's
        // offset below.
        tileInputs.contentOffsetY = m.portraitOffset;
        tileInputs.colorScheme = m_scheme;
        DesktopNimbetAvatarTile::paint(lp, tile.topLeft(), tileInputs);

        const QFont font = ZelmFont::zelmBody.font();
        lp.setFont(font);
        lp.setPen(SemanticColors::secondaryForeground().resolve(m_scheme));
        const QFontMetricsF metrics(font);
        // Leaves 24 on both sides: a view 400 wide has 352 for the text, and a longer greeting
        // ends in an ellipsis.
        const qreal available = width() - 2 * greetingInset;
        const QString text = metrics.elidedText(greeting(), Qt::ElideRight, available);
        const qreal lineHeight = metrics.height();
        const QRectF line(greetingInset, height() / 2.0 + greetingDrop - lineHeight / 2, available, lineHeight);
        lp.drawText(line, Qt::AlignCenter | Qt::TextSingleLine, text);
    }
    painter.setOpacity(m.surfaceOpacity);
    painter.drawImage(QPointF(0, m.surfaceOffset), layer);
}

} // namespace zelm::desktop

#include "moc_DesktopLaunchView.cpp"
