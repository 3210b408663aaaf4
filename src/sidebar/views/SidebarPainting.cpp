/*
 * Font, colour, icon and badge helpers for sidebar widgets that paint themselves. The functions
 * keep no state of their own; the one thing that lasts between calls is the application-wide
 * QPixmapCache, which icon() fills with finished bitmaps. A caller lays out a badge by asking
 * badgeWidth() first and then passing a rectangle of that width to badge(), which works because
 * both measure and draw with the same font.
 */
#include "sidebar/views/SidebarPainting.h"

#include "design/ContinuousRoundedRect.h"
#include "design/SemanticColors.h"
#include "design/icons/ZelmIconDrawing.h"
#include "design/icons/ZelmIconName.h"
#include "design/icons/ZelmIconWeight.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>

#include <cmath>
#include <QWidget>

namespace zelm::sidebar::painting {

QFont font(const QWidget *widget, int size, QFont::Weight weight)
{
    // Family and other traits come from the widget; a null widget falls back to the application's
    // default font.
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
    // Multiplies rather than replaces, so a colour already at alpha 0.5 passed with 0.2 ends at
    // 0.1.
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

void icon(QPainter &painter, const QString &name, const QPointF &topLeft, qreal size, const QColor &color)
{
    // Stroked once per name, size, colour and scale, then drawn as a bitmap:
    // a long list repaints many of the same glyphs on every frame.
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The colour goes in with its alpha, so a faded icon gets its own entry.
    const QString key = QStringLiteral("zelm-sidebar-icon:%1:%2:%3:%4")
                            .arg(name)
                            .arg(size)
                            .arg(color.rgba(), 0, 16)
                            .arg(scale);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        const ZelmIconName iconName = ZelmIconName::fromRawValue(QStringView(name)).value_or(ZelmIconName("circle"));
        // In device pixels: size 16 at scale 2 gives 32 + 2 = 34, which the ratio set below turns
        // into 17 logical units.
        const int side = int(std::ceil(size * scale)) + 2;
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the image is read.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            ZelmIconDrawing::draw(iconName, size, ZelmIconWeight::standard(size), p, color);
        }
        pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(scale);
        QPixmapCache::insert(key, pixmap);
    }
    painter.drawPixmap(topLeft, pixmap);
}

int badgeWidth(const QWidget *widget, qint64 count)
{
    const QFontMetrics metrics(font(widget, 11, QFont::Medium));
    // Keep the font the same as in badge(). Text 6 wide would give 18 and is raised to 20; 14 wide
    // gives 26.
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
