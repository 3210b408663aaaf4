/*
 * Lays out, paints and hit-tests a vertical stack of launcher entries of differing heights.
 * setEntries is the single way in for content: it replaces the entries and palette, fixes the
 * widget's height to fit, and runs the pulse timer only while a recording dot needs it. No
 * positions are stored; painting, hit tests and rectangles each walk the entries from the top with
 * the same heightOf, inset and spacing, so these must change together. Pointer events become a
 * position through positionAt, which updates the hover or, on a left release, emits the row's own
 * index. Accessible items are made on request and dropped with the entries they describe.
 */
#include "quicklaunch/views/QuickLaunchRowList.h"

#include "quicklaunch/views/QuickLaunchAccessible.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelm::quicklaunch {

namespace {
// The inset surrounds the whole stack, while spacing lies between neighbours and not after the
// last entry.
constexpr int inset = 6;
constexpr int spacing = 2;
constexpr int commandHeight = 32;
constexpr int pulseFrameMs = 33;
constexpr qreal pulsePeriodMs = 900;

// Multiplies the alpha the colour already has instead of replacing it, so a half-transparent
// colour faded by 0.5 ends at a quarter.
QColor faded(QColor color, qreal alpha)
{
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

// The system's blue, as links and the approvals page's count use it.
QColor linkBlue(const QuickLaunchPalette &p)
{
    return p.background.lightness() < 128 ? QColor(10, 132, 255) : QColor(0, 122, 255);
}
} // namespace

QString QuickLaunchRowList::returnGlyph() { return QStringLiteral("\u21A9\uFE0E"); }

// The result depends on the elapsed time alone, so a late or skipped frame does not shift the
// rhythm.
qreal QuickLaunchRowList::pulseOpacity(qint64 elapsedMs, bool paused)
{
    if (paused)
        return 0.5;
    // Ease-in-out from full to 0.3 and back, 0.9 s each way, for ever.
    const qreal cycle = std::fmod(std::max<qreal>(0, qreal(elapsedMs)) / pulsePeriodMs, 2.0);
    // The second half of the cycle is folded back on the first. At 450 ms the cycle is 0.5 and the
    // opacity 0.65; at 900 ms it reaches 0.3; at 1350 ms the cycle is 1.5, progress is again 0.5
    // and the opacity is back at 0.65.
    const qreal progress = cycle <= 1 ? cycle : 2 - cycle;
    const qreal eased = (1 - std::cos(std::numbers::pi * progress)) / 2;
    return 1.0 - 0.7 * eased;
}

QuickLaunchRowList::QuickLaunchRowList(QWidget *parent) : QWidget(parent)
{
    installQuickLaunchAccessibility();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, Qt sends move events only while a button is held, and the hover would not
    // follow the pointer.
    setMouseTracking(true);
}

QuickLaunchRowList::~QuickLaunchRowList() { dropAccessibleEntries(); }

// Takes the item interfaces out of Qt's registry, which owns them once registered. An id of 0
// marks an entry whose interface was not requested, so there is nothing to delete for it.
void QuickLaunchRowList::dropAccessibleEntries()
{
    for (const QAccessible::Id id : m_accessibleIds)
        if (id)
            QAccessible::deleteAccessibleInterface(id);
    m_accessibleIds.clear();
}

// Creates the interface for a position on first request and returns the registered one afterwards.
// The id list is mutable because this const method fills it. A position outside the entries gives
// null.
QAccessibleInterface *QuickLaunchRowList::accessibleEntry(int position) const
{
    if (position < 0 || position >= int(m_entries.size()))
        return nullptr;
    // The list is empty after dropAccessibleEntries, so the first request sizes it with one zero
    // per entry.
    if (m_accessibleIds.size() != m_entries.size())
        m_accessibleIds.assign(m_entries.size(), 0);
    QAccessible::Id &id = m_accessibleIds[std::size_t(position)];
    if (!id)
        id = QAccessible::registerAccessibleInterface(
            makeQuickLaunchRowAccessible(const_cast<QuickLaunchRowList *>(this), position));
    return QAccessible::accessibleInterface(id);
}

void QuickLaunchRowList::setEntries(std::vector<Entry> entries, const QuickLaunchPalette &palette)
{
    // Goes before the new entries are stored, since each interface was made for a position in the
    // old list.
    dropAccessibleEntries();
    m_entries = std::move(entries);
    m_palette = palette;
    // The hover is a position too, and could point past the end of a shorter list.
    m_hovered = -1;
    updateGeometry();
    setFixedHeight(sizeHint().height());
    // One recording header that is neither paused nor steady is enough to need the timer. A timer
    // already running is kept, and the dot does not jump because its phase comes from the entry's
    // pulseOrigin.
    const bool pulsing = std::any_of(m_entries.begin(), m_entries.end(), [](const Entry &e) {
        return e.kind == Entry::Kind::RecordingHeader && !e.paused && !e.steady;
    });
    if (pulsing && !m_pulseTimer)
        m_pulseTimer = startTimer(pulseFrameMs);
    else if (!pulsing && m_pulseTimer) {
        killTimer(m_pulseTimer);
        m_pulseTimer = 0;
    }
    if (QAccessible::isActive()) {
        QAccessibleEvent reorder(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reorder);
    }
    update();
}

void QuickLaunchRowList::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_pulseTimer)
        return QWidget::timerEvent(event);
    // The tick only asks for a repaint; the opacity is worked out from the clock while painting. A
    // hidden list skips the repaint but keeps its timer.
    if (isVisible())
        update();
}

// The one source of entry heights. A row without a subtitle is 36 high instead of 44, and a
// command row is 32 whether or not it has a subtitle.
int QuickLaunchRowList::heightOf(const Entry &entry) const
{
    switch (entry.kind) {
    case Entry::Kind::Header:
        return headerHeight;
    case Entry::Kind::RecordingHeader:
        return headerHeight + 4;
    case Entry::Kind::Status:
        return 32;
    case Entry::Kind::Row:
        if (entry.style == Entry::Style::Command)
            return commandHeight;
        return entry.subtitle ? rowHeight : 36;
    }
    return rowHeight;
}

// Adds the spacing after each entry and takes the last one off again. A header and a row with a
// subtitle give 12 + 26 + 2 + 44 = 84; an empty list gives 0, without the insets.
QSize QuickLaunchRowList::sizeHint() const
{
    int h = inset * 2;
    for (const Entry &e : m_entries)
        h += heightOf(e) + spacing;
    return {560, m_entries.empty() ? 0 : h - spacing};
}

// A position that matches no entry, such as -1, gives a null rectangle.
QRect QuickLaunchRowList::entryRect(int position) const
{
    int y = inset;
    for (int i = 0; i < int(m_entries.size()); ++i) {
        const int h = heightOf(m_entries[std::size_t(i)]);
        if (i == position)
            return {inset, y, width() - 2 * inset, h};
        y += h + spacing;
    }
    return {};
}

// Each entry covers its top edge but not its bottom one, and the gaps belong to nobody. With a 26
// high header first, y 6 to 31 is position 0, 32 and 33 give -1, and position 1 starts at 34.
int QuickLaunchRowList::positionAt(int y) const
{
    int top = inset;
    for (int i = 0; i < int(m_entries.size()); ++i) {
        const int h = heightOf(m_entries[std::size_t(i)]);
        if (y >= top && y < top + h)
            return i;
        top += h + spacing;
    }
    return -1;
}

// Searches by selection index, not by position, and returns the top and the height, not the
// bottom. If two rows carry the same index, the first one wins.
std::optional<std::pair<int, int>> QuickLaunchRowList::spanOf(int index) const
{
    int y = inset;
    for (const Entry &e : m_entries) {
        if (e.kind == Entry::Kind::Row && e.index == index)
            return std::make_pair(y, heightOf(e));
        y += heightOf(e) + spacing;
    }
    return std::nullopt;
}

// Draws one line cut with an ellipsis to the rectangle's width. When a highlight is given, the
// text comes from its segments and `plain` is not used, so the segments must spell out the whole
// text.
void QuickLaunchRowList::drawText(QPainter &painter, const QRect &rect, const QString &plain,
                                  const std::optional<SessionSearchText> &highlight, const QFont &font,
                                  const QColor &color)
{
    painter.setFont(font);
    const QFontMetrics metrics(font);
    if (!highlight) {
        painter.setPen(color);
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(plain, Qt::ElideRight, rect.width()));
        return;
    }
    int x = rect.left();
    // Drawing at a point places the baseline, not the centre. With ascent 15, descent 4 and the
    // centre at 20, integer division gives 20 + 5 = 25.
    const int baseline = rect.center().y() + (metrics.ascent() - metrics.descent()) / 2;
    for (const SessionSearchText::Segment &segment : highlight->segments) {
        const int room = rect.right() - x;
        if (room <= 0)
            break;
        QString text = segment.text;
        int width = metrics.horizontalAdvance(text);
        // Only a segment that overruns the remaining room is shortened, and its width is measured
        // again so that the mark fits what is drawn.
        if (width > room) {
            text = metrics.elidedText(text, Qt::ElideRight, room);
            width = metrics.horizontalAdvance(text);
        }
        if (segment.isHighlighted) {
            QPainterPath mark;
            mark.addRoundedRect(QRectF(x - 1, rect.center().y() - metrics.height() / 2.0, width + 2, metrics.height()), 3, 3);
            painter.fillPath(mark, m_palette.highlight);
        }
        painter.setPen(color);
        painter.drawText(x, baseline, text);
        x += width;
    }
}

// Works from right to left through the reversed list, so the texts read in their given order. With
// widths 30 and 40 and `right` at 500, the last badge spans 460 to 500, the first 426 to 456, and
// 426 is returned. An empty list would return `right` + 4, which is why paintRow checks first.
int QuickLaunchRowList::paintBadges(QPainter &painter, const QStringList &texts, int right, int centreY)
{
    QFont badgeFont = font();
    badgeFont.setPixelSize(11);
    const QFontMetrics metrics(badgeFont);
    painter.setFont(badgeFont);
    int x = right;
    for (auto it = texts.crbegin(); it != texts.crend(); ++it) {
        const int w = metrics.horizontalAdvance(*it) + 12;
        const int h = metrics.height() + 4;
        const QRectF badge(x - w, centreY - h / 2.0, w, h);
        QPainterPath shape;
        shape.addRoundedRect(badge, 4, 4);
        painter.fillPath(shape, faded(m_palette.foreground, 0.06));
        painter.setPen(m_palette.tertiary);
        painter.drawText(badge, Qt::AlignCenter, *it);
        x -= w + 4;
    }
    return x + 4;
}

// The hover flag is left unnamed because a result row looks the same under the pointer; only
// selection gives it a background.
void QuickLaunchRowList::paintRow(QPainter &painter, const Entry &e, const QRect &box, bool)
{
    const qreal scale = devicePixelRatioF();
    if (e.selected) {
        QPainterPath back;
        back.addRoundedRect(QRectF(box), 8, 8);
        painter.fillPath(back, m_palette.selection);
    }
    // Danger outranks dimmed here, whereas paintCommand lets dimmed win.
    const QColor ink = e.danger ? m_palette.danger : e.dimmed ? m_palette.secondary : m_palette.foreground;
    const QColor iconInk = e.danger ? m_palette.danger : e.dimmed ? m_palette.tertiary : m_palette.secondary;
    const QPointF iconAt(box.left() + 12, box.center().y() - 8);
    painter.drawImage(iconAt, quickLaunchIcon(e.icon, 16, iconInk, scale));
    if (e.unread) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_palette.foreground);
        // Puts the 6 pixel dot over the icon's upper right corner, 3 pixels past its right edge
        // and 2 above its top.
        painter.drawEllipse(QRectF(iconAt.x() + 16 - 6 + 3, iconAt.y() - 2, 6, 6));
        painter.setBrush(Qt::NoBrush);
    }
    QStringList badges;
    if (e.selected)
        badges << returnGlyph();
    if (e.shortcut && !e.shortcut->isEmpty())
        badges << *e.shortcut;
    int right = box.right() - 10;
    if (!badges.isEmpty())
        right = paintBadges(painter, badges, right, box.center().y()) - 8;
    QFont titleFont = font();
    titleFont.setPixelSize(14);
    titleFont.setWeight(e.selected ? QFont::Medium : QFont::Normal);
    QFont subtitleFont = font();
    subtitleFont.setPixelSize(12);
    // The text begins 40 pixels in, clear of the icon, and stops before the badges. The width is
    // held at 0 when a narrow list leaves no room.
    const QRect text(box.left() + 40, box.top(), std::max(0, right - box.left() - 40), box.height());
    if (e.subtitle) {
        drawText(painter, QRect(text.left(), box.top() + 5, text.width(), 19), e.title, e.titleHighlight, titleFont, ink);
        drawText(painter, QRect(text.left(), box.top() + 23, text.width(), 16), *e.subtitle, e.subtitleHighlight,
                 subtitleFont, e.linkSubtitle ? linkBlue(m_palette) : m_palette.secondary);
    } else {
        drawText(painter, text, e.title, e.titleHighlight, titleFont, ink);
    }
}

void QuickLaunchRowList::paintCommand(QPainter &painter, const Entry &e, const QRect &box, bool hovered)
{
    // A dimmed command gets no accent background even when selected, and so keeps its secondary
    // ink instead of white.
    const bool highlighted = (hovered || e.selected) && !e.dimmed;
    if (highlighted) {
        QPainterPath back;
        back.addRoundedRect(QRectF(box), 6, 6);
        painter.fillPath(back, m_palette.accent);
    }
    const QColor ink = e.dimmed        ? m_palette.secondary
                       : highlighted   ? QColor(Qt::white)
                       : e.danger      ? m_palette.danger
                                       : m_palette.foreground;
    painter.drawImage(QPointF(box.left() + 8, box.center().y() - 7.5), quickLaunchIcon(e.icon, 15, ink, devicePixelRatioF()));
    QFont titleFont = font();
    titleFont.setPixelSize(13);
    drawText(painter, box.adjusted(8 + 15 + 8, 0, -8, 0), e.title, std::nullopt, titleFont, ink);
}

void QuickLaunchRowList::paintRecordingHeader(QPainter &painter, const Entry &e, const QRect &box)
{
    QFont headerFont = font();
    headerFont.setPixelSize(11);
    headerFont.setWeight(QFont::DemiBold);
    const QFontMetrics hm(headerFont);
    const QRect line = box.adjusted(6, 8, -6, 0);
    painter.setFont(headerFont);
    painter.setPen(m_palette.secondary);
    // Upper-cased before measuring, as the dot is placed 8 pixels after this label's width.
    const QString label = e.title.toUpper();
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, label);
    // Pausing outranks steady: a paused header goes through pulseOpacity, which answers 0.5
    // whatever the time. pulseOrigin has to be on the same epoch clock as the time it is
    // subtracted from.
    const qreal opacity =
        e.steady && !e.paused ? 1.0 : pulseOpacity(QDateTime::currentMSecsSinceEpoch() - e.pulseOrigin, e.paused);
    painter.setPen(Qt::NoPen);
    painter.setBrush(faded(QColor(255, 59, 48), opacity));
    painter.drawEllipse(QRectF(line.left() + hm.horizontalAdvance(label) + 8, line.center().y() - 3.5, 8, 8));
    painter.setBrush(Qt::NoBrush);
    QFont time = font();
    time.setFamily(QStringLiteral("monospace"));
    time.setStyleHint(QFont::Monospace);
    time.setPixelSize(12);
    painter.setFont(time);
    painter.setPen(m_palette.secondary);
    painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter, e.subtitle.value_or(QString()));
}

// Keeps a running y instead of calling entryRect, which would walk the list again for each entry.
void QuickLaunchRowList::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont subtitleFont = font();
    subtitleFont.setPixelSize(12);
    QFont headerFont = font();
    headerFont.setPixelSize(11);
    headerFont.setWeight(QFont::DemiBold);
    int y = inset;
    for (int i = 0; i < int(m_entries.size()); ++i) {
        const Entry &e = m_entries[std::size_t(i)];
        const int h = heightOf(e);
        const QRect box(inset, y, width() - 2 * inset, h);
        switch (e.kind) {
        case Entry::Kind::Header:
            painter.setFont(headerFont);
            painter.setPen(m_palette.tertiary);
            painter.drawText(box.adjusted(10, 0, -10, -2), Qt::AlignLeft | Qt::AlignBottom, e.title);
            break;
        case Entry::Kind::RecordingHeader:
            paintRecordingHeader(painter, e, box);
            break;
        case Entry::Kind::Status:
            if (e.showsProgress) {
                painter.setPen(QPen(m_palette.tertiary, 1.6));
                const QRectF spinner(box.left() + 14, box.center().y() - 6, 12, 12);
                // Qt counts arc angles in sixteenths of a degree, and a negative span runs
                // clockwise: from the top through three quarters of the circle, leaving the upper
                // left open.
                painter.drawArc(spinner, 90 * 16, -270 * 16);
            } else {
                painter.drawImage(QPointF(box.left() + 13, box.center().y() - 7),
                                  quickLaunchIcon(QStringLiteral("pin"), 14, m_palette.tertiary, devicePixelRatioF()));
            }
            drawText(painter, box.adjusted(40, 0, -10, 0), e.title, std::nullopt, subtitleFont, m_palette.tertiary);
            break;
        case Entry::Kind::Row:
            if (e.style == Entry::Style::Command)
                paintCommand(painter, e, box, i == m_hovered);
            else
                paintRow(painter, e, box, i == m_hovered);
            break;
        }
        y += h + spacing;
    }
}

// Takes -1 or a valid position, as positionAt returns them; any other value would index outside
// the entries. Moves within one entry return early and cause no repaint.
void QuickLaunchRowList::setHovered(int position)
{
    if (position == m_hovered)
        return;
    m_hovered = position;
    const bool onRow = position >= 0 && m_entries[std::size_t(position)].kind == Entry::Kind::Row;
    setCursor(onRow ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void QuickLaunchRowList::mouseMoveEvent(QMouseEvent *event)
{
    setHovered(positionAt(int(event->position().y())));
    QWidget::mouseMoveEvent(event);
}

void QuickLaunchRowList::leaveEvent(QEvent *event)
{
    setHovered(-1);
    QWidget::leaveEvent(event);
}

// Headers and status lines are ignored, while a dimmed row still activates. The entry is not used
// after the signal, so a directly connected slot may call setEntries.
void QuickLaunchRowList::activateEntry(int position)
{
    if (position < 0 || position >= int(m_entries.size()))
        return;
    const Entry &e = m_entries[std::size_t(position)];
    if (e.kind == Entry::Kind::Row)
        Q_EMIT activated(e.index);
}

void QuickLaunchRowList::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Only the height of the pointer counts, and a release in a gap gives -1, which activateEntry
    // ignores.
    activateEntry(positionAt(int(event->position().y())));
}

} // namespace zelm::quicklaunch

#include "moc_QuickLaunchRowList.cpp"
