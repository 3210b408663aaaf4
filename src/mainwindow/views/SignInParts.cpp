/*
 * Paints four small widgets by hand: a logo, a shimmering text line, a provider button and an
 * underlined link. Setters store a text, colour or scheme and request a repaint, and the paint
 * events read that state back. The text line is driven by a timer that starts on show, re-arms
 * itself from its own tick and stops on hide, while its paint event derives the band's place from
 * elapsed time and not from counted frames. The button mixes Qt's down and enabled state with its
 * own hover flag and a tween, whose steps trigger repaints. Button and link both pass focus and
 * Tab events to a focus ring that is painted last.
 */
#include "mainwindow/views/SignInParts.h"

#include "design/ContinuousRoundedRect.h"
#include "design/FocusRing.h"
#include "design/SemanticColors.h"
#include "design/ZelmFont.h"
#include "design/ZelmLogoShape.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cmath>

namespace zelm::mainwindow {

LogoView::LogoView(QSize size, QWidget *parent) : QWidget(parent)
{
    setFixedSize(size);
}

void LogoView::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void LogoView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The path is built from the current rect on each paint, so the logo follows the fixed size
    // given to the constructor.
    painter.fillPath(ZelmLogoShape::path(QRectF(rect())), m_color);
}

// --- ShimmerLabel ------------------------------------------------------------

ShimmerLabel::ShimmerLabel(const QString &text, Scheduler &scheduler, QWidget *parent)
    : QWidget(parent), m_text(text), m_scheduler(scheduler), m_frame(scheduler)
{
    QFont f = font();
    f.setPixelSize(15);
    setFont(f);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

// The size policy is Fixed, so the layout takes its size from sizeHint(). Without updateGeometry()
// a longer text would be cut off at the old width.
void ShimmerLabel::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ShimmerLabel::setColors(const QColor &text, const QColor &band)
{
    m_textColor = text;
    m_bandColor = band;
    update();
}

QSize ShimmerLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_text) + 2, metrics.height()};
}

// The remainder restarts the sweep without resetting m_start: 3000 ms after the show, 3000 % 1400
// leaves 200, a phase of about 0.14. The result stays below 1.
double ShimmerLabel::phase() const
{
    const auto elapsed = (m_scheduler.now() - m_start).count() % sweep.count();
    return double(elapsed) / double(sweep.count());
}

void ShimmerLabel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A new start time and a cleared stop flag give each appearance a full run, even after an
    // earlier one reached the limit.
    m_start = m_scheduler.now();
    m_stopped = false;
    m_frame.start(frameInterval, [this] { tick(); });
}

void ShimmerLabel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_frame.stop();
}

// Each tick arms the next one, so returning early ends the chain until the next showEvent().
void ShimmerLabel::tick()
{
    ++m_frames;
    if (!isVisible())
        return;
    if (m_scheduler.now() - m_start >= runLimit) {
        // Still from here on: the plain text, without the band.
        m_stopped = true;
        update();
        return;
    }
    update();
    m_frame.start(frameInterval, [this] { tick(); });
}

void ShimmerLabel::paintEvent(QPaintEvent *)
{
    // The layer is sized in device pixels but drawn in logical ones: at a ratio of 2, a 100 × 20
    // label gets a 200 × 40 image. The text needs this transparent layer of its own, because
    // source-atop directly on the widget would also tint the background already there.
    const qreal dpr = devicePixelRatioF();
    QImage layer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter glyphs(&layer);
        glyphs.setRenderHint(QPainter::TextAntialiasing);
        glyphs.setFont(font());
        glyphs.setPen(m_textColor);
        glyphs.drawText(rect(), Qt::AlignCenter, m_text);
        if (m_stopped) {
            // The painter on the layer must end before the image is drawn. On the path below, the
            // closing brace does this.
            glyphs.end();
            QPainter painter(this);
            painter.drawImage(QPointF(0, 0), layer);
            return;
        }
        // The band lands only where glyphs are: source-atop keeps the
        // layer's coverage.
        const qreal w = width();
        const qreal bandWidth = 0.4 * w;
        // For a width of 200 the band is 80 wide and x runs from -40 towards 240. At phase 0 its
        // brightest point is on the left edge; from phase 0.86 or so the band is past the right
        // edge, which leaves a pause of about 0.2 s before the next sweep.
        const qreal x = w * (1.4 * phase() - 0.2);
        QLinearGradient band(QPointF(x, 0), QPointF(x + bandWidth, 0));
        QColor clear = m_bandColor;
        clear.setAlphaF(0);
        QColor middle = m_bandColor;
        middle.setAlphaF(0.9f);
        band.setColorAt(0, clear);
        band.setColorAt(0.5, middle);
        band.setColorAt(1, clear);
        glyphs.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        glyphs.fillRect(QRectF(x, 0, bandWidth, height()), band);
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), layer);
}

// --- SignInButton ---------------------------------------------------------

SignInButton::SignInButton(const QString &title, Scheduler &scheduler, QWidget *parent)
    : QAbstractButton(parent), m_highlight(scheduler, [this](double) { update(); })
{
    setText(title);
    setFont(ZelmFont::zelmBodySmallMedium.font());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(title);
}

void SignInButton::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    update();
}

QSize SignInButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 32, height};
}

// A minimum width of zero lets a layout make the button narrower than its title.
QSize SignInButton::minimumSizeHint() const { return {0, height}; }

// The order sets the priority: disabled beats pressed, and pressed beats hovered.
double SignInButton::targetHighlight() const
{
    if (!isEnabled())
        return 0;
    if (isDown())
        return 0.08;
    return m_hovered ? 0.04 : 0;
}

void SignInButton::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    // The flag must change before targetHighlight() is called, since that reads it.
    m_hovered = hovered;
    const double target = targetHighlight();
    if (m_reduceMotion)
        m_highlight.jump(target);
    else
        m_highlight.animate(target, std::chrono::milliseconds(120), TweenCurve::easeOut);
}

void SignInButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void SignInButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

void SignInButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    // A disabled button has no wash at all, at once.
    if (event->type() == QEvent::EnabledChange)
        m_highlight.jump(targetHighlight());
}

void SignInButton::focusInEvent(QFocusEvent *event)
{
    m_focusRing.focusIn(*event);
    QAbstractButton::focusInEvent(event);
}

bool SignInButton::focusNextPrevChild(bool next)
{
    // The ring is told first, because the base call may already move the focus to another widget
    // before it returns.
    m_focusRing.tabPressed(*this);
    return QAbstractButton::focusNextPrevChild(next);
}

// Uses the same radius 8 shape as paintEvent(), so a press on the cut-off corners, such as at (0,
// 0), does not count. Change both radii together.
bool SignInButton::hitButton(const QPoint &pos) const
{
    return continuousRoundedRect(QRectF(rect()), 8).contains(QPointF(pos));
}

void SignInButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity holds for everything painted after it, including border, title and focus ring.
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    const QRectF face = QRectF(rect());
    const QPainterPath shape = continuousRoundedRect(face, 8);
    painter.fillPath(shape, SemanticColors::background().resolve(m_scheme));
    // The press shows at once; hover eases.
    const double wash = isEnabled() && isDown() ? 0.08 : (isEnabled() ? m_highlight.value() : 0.0);
    if (wash > 0) {
        QColor overlay = SemanticColors::foreground().resolve(m_scheme);
        overlay.setAlphaF(float(wash));
        painter.fillPath(shape, overlay);
    }
    // Stroked inside the border.
    QPen border(SemanticColors::divider().resolve(m_scheme), 1);
    painter.setPen(border);
    // A pen 1 wide is centred on its path, so an inset of 0.5 puts its outer edge on the face's
    // edge. The radius shrinks by the same 0.5, from 8 to 7.5, to keep the corners parallel.
    painter.drawPath(continuousRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), 7.5));
    painter.setPen(SemanticColors::foreground().resolve(m_scheme));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
    m_focusRing.paintIfShown(painter, *this, 8, m_scheme);
}

// --- RecoveryLink -----------------------------------------------------------

RecoveryLink::RecoveryLink(const QString &text, QWidget *parent) : QAbstractButton(parent)
{
    setText(text);
    QFont f = font();
    f.setPixelSize(13);
    f.setUnderline(true);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

// The colour also picks the focus ring's scheme in paintEvent(): a lightness above 128 gives dark,
// 128 or less gives light.
void RecoveryLink::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void RecoveryLink::focusInEvent(QFocusEvent *event)
{
    m_focusRing.focusIn(*event);
    QAbstractButton::focusInEvent(event);
}

bool RecoveryLink::focusNextPrevChild(bool next)
{
    m_focusRing.tabPressed(*this);
    return QAbstractButton::focusNextPrevChild(next);
}

QSize RecoveryLink::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Leaves 2 pixels on each side of the centred text.
    return {metrics.horizontalAdvance(text()) + 4, metrics.height() + 4};
}

void RecoveryLink::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(m_color);
    painter.drawText(rect(), Qt::AlignCenter, text());
    // The link's colour is a text colour of its scheme: light text means dark.
    m_focusRing.paintIfShown(painter, *this, 4, m_color.lightness() > 128 ? ColorScheme::dark : ColorScheme::light);
}

} // namespace zelm::mainwindow

#include "moc_SignInParts.cpp"
