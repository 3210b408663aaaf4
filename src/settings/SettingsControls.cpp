/*
 * Supplies the building blocks of the settings pages: cards of rows, plain labels, status chips
 * and a switch. A section stacks an optional header, a card and an optional footer, and addRow()
 * puts rows into the card, which paints the dividers between them. Painted colours are resolved
 * from the widget's palette at each paint, so no scheme is stored. Sizes used for both measuring
 * and painting come from the shared constants below.
 */
#include "settings/SettingsControls.h"

#include "design/ContinuousRoundedRect.h"
#include "design/SemanticColors.h"
#include "design/icons/ZelmIconImage.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace zelm::settings {

namespace {

// The chip's sizeHint() and paintEvent() both use these, so a change keeps the measured width and
// the drawing together.
constexpr int chipHeight = 26;
constexpr int chipPadding = 9;
constexpr int chipIconSize = 12;
constexpr int chipSpacing = 5;
constexpr int switchWidth = 34;
constexpr int switchHeight = 20;

// Measuring and drawing must use this same font, or the chip's text would not fit its width.
QFont chipFont(const QWidget &widget)
{
    QFont font = widget.font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

// Dividers and the card between rows follow the palette.
class SectionCard final : public QFrame {
public:
    explicit SectionCard(QWidget *parent) : QFrame(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ColorScheme scheme = schemeOf(*this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset of half a point centres the border on whole pixels at scale 1 and keeps it
        // inside the widget.
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath card;
        card.addRoundedRect(bounds, 10, 10);
        painter.fillPath(card, SemanticColors::secondaryBackground().resolve(scheme));
        painter.setPen(QPen(SemanticColors::divider().resolve(scheme), 1));
        painter.drawPath(card);
        // A divider above every row but the first visible one.
        bool first = true;
        // children() follows the order in which addRow() attached the rows, which is also their
        // order in the layout. Raising or lowering a row would change it and misplace the
        // dividers.
        for (QObject *child : children()) {
            auto *row = qobject_cast<QWidget *>(child);
            // The card's layout is a child too and is passed over here, as are hidden rows, so a
            // hidden row leaves no stray line.
            if (!row || !row->isVisible())
                continue;
            if (!first) {
                // Falls in the gap of 1 that the layout leaves between rows: a row whose top is 35
                // gets its line at 34.5.
                const qreal y = row->geometry().top() - 0.5;
                painter.drawLine(QPointF(12, y), QPointF(width() - 12, y));
            }
            first = false;
        }
    }
};

} // namespace

ColorScheme schemeOf(const QWidget &widget)
{
    // Judged by the window colour's lightness from 0 to 255: white (255) is light, a grey of 32 is
    // dark.
    return widget.palette().color(QPalette::Window).lightness() < 128 ? ColorScheme::dark : ColorScheme::light;
}

// Removes a widget that may still be running its own signal handler, so deletion waits for the
// event loop. Null is accepted. The caller must drop its pointer afterwards.
void retireWidget(QWidget *widget)
{
    if (!widget)
        return;
    if (QWidget *parent = widget->parentWidget(); parent && parent->layout())
        parent->layout()->removeWidget(widget);
    // Hidden before it loses its parent, since a widget without one is a window of its own.
    widget->hide();
    // Out of the page while it waits, so nothing finds it there.
    widget->setParent(nullptr);
    widget->deleteLater();
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Set before the text, so that markup in it is shown as typed and not interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setText(text);
    return label;
}

QColor statusGreen(ColorScheme scheme)
{
    return SemanticColors::success().resolve(scheme);
}

QColor statusOrange(ColorScheme scheme)
{
    return SemanticColors::warning().resolve(scheme);
}

QColor systemBlue(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
}

QColor statusSecondary(ColorScheme scheme)
{
    return SemanticColors::secondaryForeground().resolve(scheme);
}

SettingsFormRow::SettingsFormRow(const QString &label, QWidget *control, QWidget *parent)
    : QWidget(parent), m_label(plainLabel(label, this)), m_control(control)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(0);
    // One line; a long label gives way rather than the control.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_label->setMinimumWidth(0);
    layout->addWidget(m_label, 1);
    layout->addSpacing(12);
    control->setParent(this);
    // The control keeps the width it asks for and the label takes the rest; its vertical policy is
    // left as it was.
    control->setSizePolicy(QSizePolicy::Fixed, control->sizePolicy().verticalPolicy());
    layout->addWidget(control, 0, Qt::AlignVCenter);
    setMinimumHeight(settingsRowHeight + 12);
}

// Without a label the control fills the row, which suits one that draws its own title, such as
// SettingsSwitch.
SettingsFormRow::SettingsFormRow(QWidget *control, QWidget *parent) : QWidget(parent), m_control(control)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    control->setParent(this);
    layout->addWidget(control, 1);
    setMinimumHeight(settingsRowHeight + 12);
}

SettingsSection::SettingsSection(const QString &header, const QString &footer, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!header.isEmpty()) {
        m_header = plainLabel(header, this);
        QFont font = m_header->font();
        font.setWeight(QFont::DemiBold);
        m_header->setFont(font);
        m_header->setContentsMargins(4, 0, 4, 0);
        layout->addWidget(m_header);
    }
    m_card = new SectionCard(this);
    m_rows = new QVBoxLayout(m_card);
    m_rows->setContentsMargins(0, 2, 0, 2);
    // This gap is where SectionCard draws its dividers; without it they would run over the rows.
    m_rows->setSpacing(1);
    layout->addWidget(m_card);
    if (!footer.isEmpty()) {
        m_footer = plainLabel(footer, this);
        m_footer->setWordWrap(true);
        m_footer->setForegroundRole(QPalette::PlaceholderText);
        QFont font = m_footer->font();
        // One pixel smaller than the label's font but at least 11: 14 gives 13 and 11 stays 11. A
        // font sized in points reports -1 and gets 12.
        font.setPixelSize(std::max(11, font.pixelSize() > 0 ? font.pixelSize() - 1 : 12));
        m_footer->setFont(font);
        m_footer->setContentsMargins(4, 0, 4, 0);
        layout->addWidget(m_footer);
    }
}

void SettingsSection::addRow(QWidget *row)
{
    // The card owns the row from here on and finds it among its children when painting.
    row->setParent(m_card);
    m_rows->addWidget(row);
}

SettingsStatusChip::SettingsStatusChip(const QString &text, ZelmIconName icon, QColor tint, QWidget *parent)
    : QWidget(parent), m_text(text), m_icon(icon), m_tint(tint)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

QSize SettingsStatusChip::sizeHint() const
{
    const QFontMetrics metrics(chipFont(*this));
    // For a text 50 wide this is 18 + 12 + 5 + 50 = 85.
    return {chipPadding * 2 + chipIconSize + chipSpacing + metrics.horizontalAdvance(m_text), chipHeight};
}

void SettingsStatusChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_tint;
    fill.setAlphaF(0.14f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(continuousRoundedRect(QRectF(rect()), 7));
    const qreal scale = devicePixelRatioF();
    QImage glyph = ZelmIconImage::tinted(ZelmIconImage::image(m_icon, chipIconSize, std::nullopt, scale), m_tint);
    glyph.setDevicePixelRatio(scale);
    painter.drawImage(QPointF(chipPadding, (height() - chipIconSize) / 2.0), glyph);
    painter.setPen(m_tint);
    painter.setFont(chipFont(*this));
    // Text starts at 9 + 12 + 5 = 26, after the icon. The rectangle runs past the right edge,
    // which does not move left-aligned text.
    painter.drawText(QRect(chipPadding + chipIconSize + chipSpacing, 0, width(), height()),
                     Qt::AlignVCenter | Qt::AlignLeft, m_text);
}

SettingsSwitch::SettingsSwitch(const QString &title, QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // With a title the switch takes the whole row, so its track sits at the right edge; without
    // one it is only as wide as the track.
    setSizePolicy(title.isEmpty() ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SettingsSwitch::sizeHint() const
{
    const int textWidth = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text()) + 12;
    return {textWidth + switchWidth, std::max(settingsRowHeight, fontMetrics().height())};
}

bool SettingsSwitch::hitButton(const QPoint &pos) const
{
    // The whole area reacts, so a click on the title toggles the switch too.
    return rect().contains(pos);
}

void SettingsSwitch::paintEvent(QPaintEvent *)
{
    const ColorScheme scheme = schemeOf(*this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.4);
    if (!text().isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        // Leaves room for the track and a gap of 12; a longer title is cut with an ellipsis.
        painter.drawText(QRect(0, 0, width() - switchWidth - 12, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(text(), Qt::ElideRight, width() - switchWidth - 12));
    }
    const QRectF track(width() - switchWidth, (height() - switchHeight) / 2.0, switchWidth, switchHeight);
    const QColor on = systemBlue(scheme);
    // A factor below 100 makes darker() lighten: 70 lifts the track from a dark background, 115
    // deepens it on a light one.
    const QColor off = SemanticColors::divider().resolve(scheme).darker(scheme == ColorScheme::dark ? 70 : 115);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? on : off);
    painter.drawRoundedRect(track, switchHeight / 2.0, switchHeight / 2.0);
    const qreal knob = switchHeight - 4;
    // The knob is 16 wide with 2 free on each side, so from the track's left edge it starts at 2
    // when off and at 34 - 2 - 16 = 16 when on.
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(on, 2));
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), switchHeight / 2.0 + 2, switchHeight / 2.0 + 2);
    }
}

} // namespace zelm::settings

#include "moc_SettingsControls.cpp"
