/*
 * Paints a small header button from the recorder's live state and runs a callback when it is
 * clicked. The recorder's state signal leads to follow(), which shows or hides the button, and its
 * duration signal asks for a new layout and a repaint. Neither passes its value on: sizeHint() and
 * paintEvent() each read the duration from the recorder again. Both also share one font and one
 * set of layout constants, so measuring and drawing have to change together. The recorder is held
 * by reference and must outlive the button.
 */
#include "desktop/chrome/RecordToolbarButton.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "design/SemanticColors.h"
#include "recording/capture/AudioRecorder.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace zelm::desktop {

namespace {
const Logger logger("recording");
constexpr int dotSize = 7;
constexpr int spacing = 5;
constexpr int leading = 6;
constexpr int trailing = 6;
constexpr int cornerRadius = 6;
} // namespace

RecordToolbarButton::RecordToolbarButton(recording::AudioRecorder &recorder, std::function<void()> openRecorder,
                                         QWidget *parent)
    : QAbstractButton(parent), m_recorder(recorder)
{
    setToolTip(QStringLiteral("Recording — open recorder"));
    setAccessibleName(QStringLiteral("Recording — open recorder"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    connectGuarded(this, &QAbstractButton::clicked, this, logger, "RecordToolbarButton::clicked",
                   [open = std::move(openRecorder)] {
                       // Calling an empty std::function throws, so a button made without a
                       // callback ignores the click.
                       if (open)
                           open();
                   });
    connectGuarded(&recorder, &recording::AudioRecorder::stateChanged, this, logger, "RecordToolbarButton::state",
                   [this](recording::AudioRecorder::State) { follow(); });
    connectGuarded(&recorder, &recording::AudioRecorder::durationChanged, this, logger,
                   "RecordToolbarButton::duration", [this](double) {
                       // The text can grow, as from 9:59 to 10:00, so the layout has to ask
                       // sizeHint() again; a repaint alone would keep the old width.
                       updateGeometry();
                       update();
                   });
    // The signals only report later changes, so the state at construction is taken over here.
    follow();
}

QString RecordToolbarButton::formattedDuration(double seconds)
{
    // Rounds down; zero, negative and NaN input all give 0, since NaN > 0 is false. 125.9 becomes
    // 125 and shows as 2:05, 3725 shows as 62:05.
    const long long whole = seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

void RecordToolbarButton::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    update();
}

QFont RecordToolbarButton::durationFont() const
{
    QFont font = this->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    font.setStyleHint(QFont::Monospace);
    font.setFamily(QStringLiteral("monospace"));
    return font;
}

QSize RecordToolbarButton::sizeHint() const
{
    const QFontMetrics metrics(durationFont());
    const int text = metrics.horizontalAdvance(formattedDuration(m_recorder.duration()));
    // The fixed parts add up to 6 + 7 + 5 + 6 = 24 px beside the text.
    return QSize(leading + dotSize + spacing + text + trailing, std::max(22, metrics.height() + 8));
}

void RecordToolbarButton::follow()
{
    setVisible(m_recorder.state() != recording::AudioRecorder::State::idle);
    updateGeometry();
    update();
}

void RecordToolbarButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered || isDown()) {
        QColor hover = SemanticColors::foreground().resolve(m_scheme);
        hover.setAlphaF(isDown() ? 0.12f : 0.07f);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        painter.fillPath(shape, hover);
    }
    const qreal midY = height() / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(SemanticColors::danger().resolve(m_scheme));
    painter.drawEllipse(QRectF(leading, midY - dotSize / 2.0, dotSize, dotSize));
    painter.setFont(durationFont());
    painter.setPen(SemanticColors::secondaryForeground().resolve(m_scheme));
    // The text starts at x = 18, after the dot and its gap. At the hinted width the rectangle is 2
    // px wider than the measured text, borrowed from the trailing space, so a glyph that overhangs
    // a little is not clipped.
    const QRect textRect(leading + dotSize + spacing, 0, width() - leading - dotSize - spacing - trailing + 2, height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, formattedDuration(m_recorder.duration()));
}

void RecordToolbarButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RecordToolbarButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace zelm::desktop

#include "moc_RecordToolbarButton.cpp"
