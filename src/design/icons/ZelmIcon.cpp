/*
 * Shows one catalog icon as a fixed square widget whose size, weight and label are set at
 * construction, while the colour is read from the palette at each paint.
 */
#include "design/icons/ZelmIcon.h"

#include "design/icons/IconCatalog.h"
#include "design/icons/ZelmIconDrawing.h"

#include <QPainter>

#include <cmath>

namespace zelm {

namespace {
// Maps NaN, infinities, zero and negatives to 0, for which paintEvent() draws nothing.
qreal validSize(qreal size)
{
    return std::isfinite(size) && size > 0 ? size : 0;
}
} // namespace

ZelmIcon::ZelmIcon(ZelmIconName name, qreal size, std::optional<Weight> weight, std::optional<QString> label,
                   QWidget *parent)
    : QWidget(parent), m_name(name), m_size(validSize(size)), m_weight(weight.value_or(Weight::standard(size))),
      m_label(std::move(label))
{
    installGlyphAccessibility();
    setAttribute(Qt::WA_TranslucentBackground);
    const int side = int(std::ceil(m_size));
    setFixedSize(side, side);
    if (m_label)
        setAccessibleName(*m_label);
}

qreal ZelmIcon::lineWidth() const
{
    return ZelmIconDrawing::lineWidth(m_size, m_weight, IconCatalog::asset(m_name).viewBox.width());
}

void ZelmIcon::paintEvent(QPaintEvent *)
{
    if (m_size <= 0)
        return;
    QPainter painter(this);
    // The icon's square sits centred in the whole-pixel widget.
    const qreal inset = (width() - m_size) / 2;
    // draw() strokes from the painter's origin, so the origin has to move first: size 20.5 in a
    // 21-unit widget gives an inset of 0.25.
    painter.translate(inset, inset);
    ZelmIconDrawing::draw(m_name, m_size, m_weight, painter, palette().color(QPalette::WindowText));
}

} // namespace zelm

#include "moc_ZelmIcon.cpp"
