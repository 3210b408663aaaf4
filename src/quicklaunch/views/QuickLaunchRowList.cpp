#include "quicklaunch/views/QuickLaunchRowList.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace zelm::quicklaunch {

namespace {
constexpr int inset = 6;
constexpr int spacing = 2;
} // namespace

QuickLaunchRowList::QuickLaunchRowList(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void QuickLaunchRowList::setEntries(std::vector<Entry> entries, const QuickLaunchPalette &palette)
{
    m_entries = std::move(entries);
    m_palette = palette;
    updateGeometry();
    setFixedHeight(sizeHint().height());
    update();
}

int QuickLaunchRowList::heightOf(const Entry &entry) const
{
    switch (entry.kind) {
    case Entry::Kind::Header:
        return headerHeight;
    case Entry::Kind::Status:
        return 32;
    case Entry::Kind::Row:
        return entry.subtitle ? rowHeight : 36;
    }
    return rowHeight;
}

QSize QuickLaunchRowList::sizeHint() const
{
    int h = inset * 2;
    for (const Entry &e : m_entries)
        h += heightOf(e) + spacing;
    return {560, m_entries.empty() ? 0 : h - spacing};
}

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
    const int baseline = rect.center().y() + (metrics.ascent() - metrics.descent()) / 2;
    for (const SessionSearchText::Segment &segment : highlight->segments) {
        const int room = rect.right() - x;
        if (room <= 0)
            break;
        QString text = segment.text;
        int width = metrics.horizontalAdvance(text);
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

void QuickLaunchRowList::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal scale = devicePixelRatioF();
    QFont titleFont = font();
    titleFont.setPixelSize(14);
    QFont subtitleFont = font();
    subtitleFont.setPixelSize(12);
    QFont headerFont = font();
    headerFont.setPixelSize(11);
    headerFont.setWeight(QFont::DemiBold);
    int y = inset;
    for (const Entry &e : m_entries) {
        const int h = heightOf(e);
        const QRect box(inset, y, width() - 2 * inset, h);
        if (e.kind == Entry::Kind::Header) {
            painter.setFont(headerFont);
            painter.setPen(m_palette.tertiary);
            painter.drawText(box.adjusted(10, 0, -10, -2), Qt::AlignLeft | Qt::AlignBottom, e.title);
        } else if (e.kind == Entry::Kind::Status) {
            painter.setPen(QPen(m_palette.tertiary, 1.6));
            const QRectF spinner(box.left() + 14, box.center().y() - 6, 12, 12);
            painter.drawArc(spinner, 90 * 16, -270 * 16);
            drawText(painter, box.adjusted(40, 0, -10, 0), e.title, std::nullopt, subtitleFont, m_palette.secondary);
        } else {
            if (e.selected) {
                QPainterPath back;
                back.addRoundedRect(QRectF(box), 8, 8);
                painter.fillPath(back, m_palette.selection);
            }
            const QColor ink = e.danger ? m_palette.danger : m_palette.foreground;
            const QImage icon = quickLaunchIcon(e.icon, 16, e.danger ? m_palette.danger : m_palette.secondary, scale);
            painter.drawImage(QPointF(box.left() + 12, box.center().y() - 8), icon);
            const QRect text = box.adjusted(40, 0, -12, 0);
            if (e.subtitle) {
                drawText(painter, QRect(text.left(), box.top() + 5, text.width(), 19), e.title, e.titleHighlight,
                         titleFont, ink);
                drawText(painter, QRect(text.left(), box.top() + 23, text.width(), 16), *e.subtitle,
                         e.subtitleHighlight, subtitleFont, m_palette.secondary);
            } else {
                drawText(painter, text, e.title, e.titleHighlight, titleFont, ink);
            }
        }
        y += h + spacing;
    }
}

void QuickLaunchRowList::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    int y = inset;
    for (const Entry &e : m_entries) {
        const int h = heightOf(e);
        if (event->position().y() >= y && event->position().y() < y + h) {
            if (e.kind == Entry::Kind::Row)
                Q_EMIT activated(e.index);
            return;
        }
        y += h + spacing;
    }
}

} // namespace zelm::quicklaunch

#include "moc_QuickLaunchRowList.cpp"
