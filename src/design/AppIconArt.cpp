/*
 * Draws the application icon from two vector paths, a rounded tile and the logo over it, laid out
 * in a square of 512 design units. The raster and the SVG output share these paths and colours, so
 * a change to either shape reaches both. The raster scales the painter to the wanted size, while
 * the SVG writes the path elements out as text.
 */
#include "design/AppIconArt.h"

#include "design/ContinuousRoundedRect.h"
#include "design/ZelmLogoShape.h"

#include <QPainter>
#include <QPixmap>

namespace zelm {

namespace {

constexpr qreal designSide = 512;
// The tile leaves a margin as other applications' icons do; the logo sits
// inside it with room around.
constexpr qreal tileInset = 32;
constexpr qreal tileRadius = 100;
constexpr qreal logoInset = 136;
const QColor tileColor(0x16, 0x16, 0x18);
const QColor logoColor(0xff, 0xff, 0xff);

QPainterPath tilePath()
{
    // 512 minus two margins of 32 leaves a tile 448 units wide.
    const qreal side = designSide - 2 * tileInset;
    return continuousRoundedRect(QRectF(tileInset, tileInset, side, side), tileRadius);
}

QPainterPath logoPath()
{
    // An inset of 136 on both sides leaves a centred square of 240 units.
    return ZelmLogoShape::path(QRectF(logoInset, logoInset, designSide - 2 * logoInset, designSide - 2 * logoInset));
}

QByteArray number(qreal value) { return QByteArray::number(value, 'f', 2); }

// No close command is written, because SVG closes open subpaths by itself when it fills them.
QByteArray svgPathData(const QPainterPath &path)
{
    QByteArray d;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            d += "M" + number(e.x) + ' ' + number(e.y);
            break;
        case QPainterPath::LineToElement:
            d += "L" + number(e.x) + ' ' + number(e.y);
            break;
        // QPainterPath stores one cubic as three elements: the first control point here, then the
        // second control point and the end point as data elements. All three go into one "C"
        // command, and the index skips the two already used.
        case QPainterPath::CurveToElement: {
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            d += "C" + number(e.x) + ' ' + number(e.y) + ' ' + number(c2.x) + ' ' + number(c2.y) + ' ' + number(end.x) +
                 ' ' + number(end.y);
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    return d;
}

} // namespace

QImage AppIconArt::image(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // designSide is a qreal, so this division keeps its fraction: a side of 256 scales by 0.5.
    p.scale(side / designSide, side / designSide);
    p.fillPath(tilePath(), tileColor);
    p.fillPath(logoPath(), logoColor);
    return image;
}

QByteArray AppIconArt::svg()
{
    QByteArray out;
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"512\" height=\"512\" viewBox=\"0 0 512 512\">\n";
    out += "  <path fill=\"" + tileColor.name().toLatin1() + "\" d=\"" + svgPathData(tilePath()) + "\"/>\n";
    out += "  <path fill=\"" + logoColor.name().toLatin1() + "\" fill-rule=\"nonzero\" d=\"" + svgPathData(logoPath()) +
           "\"/>\n";
    out += "</svg>\n";
    return out;
}

QIcon AppIconArt::icon()
{
    // Window managers and taskbars ask for 256 px at most.
    QIcon icon;
    // This leaves out 512 and keeps the eight sizes from 16 to 256. QPixmap needs a
    // QGuiApplication to exist before this is called.
    for (int side : pngSizes)
        if (side <= 256)
            icon.addPixmap(QPixmap::fromImage(image(side)));
    return icon;
}

} // namespace zelm
