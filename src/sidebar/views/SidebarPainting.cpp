#include "sidebar/views/SidebarPainting.h"

#include "design/ContinuousRoundedRect.h"
#include "design/SemanticColors.h"
#include "design/icons/ZelmIconDrawing.h"
#include "design/icons/ZelmIconName.h"
#include "design/icons/ZelmIconWeight.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

namespace zelm::sidebar::painting {

QFont font(const QWidget *widget, int size, QFont::Weight weight)
{
    QFont f = widget ? widget->font() : QFont();
    f.setPixelSize(size);
    f.setWeight(weight);
    return f;
}

QColor primaryLabel(ColorScheme scheme)
{
    return SemanticColors::foreground().resolve(scheme);
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

void icon(QPainter &painter, const QString &name, const QPointF &topLeft, qreal size, const QColor &color)
{
    const ZelmIconName iconName = ZelmIconName::fromRawValue(QStringView(name)).value_or(ZelmIconName("circle"));
    painter.save();
    painter.translate(topLeft);
    ZelmIconDrawing::draw(iconName, size, ZelmIconWeight::standard(size), painter, color);
    painter.restore();
}

int badgeWidth(const QWidget *widget, qint64 count)
{
    const QFontMetrics metrics(font(widget, 11, QFont::Medium));
    return std::max(20, metrics.horizontalAdvance(QString::number(count)) + 12);
}

void badge(QPainter &painter, const QWidget *widget, const QRectF &rect, qint64 count, bool destructive,
           ColorScheme scheme)
{
    const QColor tone = (destructive ? SemanticColors::danger() : SemanticColors::warning()).resolve(scheme);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(tone, 0.18));
    painter.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    painter.setPen(tone);
    painter.setFont(font(widget, 11, QFont::Medium));
    painter.drawText(rect, Qt::AlignCenter, QString::number(count));
    painter.restore();
}

} // namespace zelm::sidebar::painting
