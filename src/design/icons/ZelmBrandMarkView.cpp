/*
 * Paints a filled brand mark centred in a fixed square widget, rebuilding the outline from its
 * path text at each paint and taking the colour from the current palette.
 */
#include "design/icons/ZelmBrandMarkView.h"

#include <QPainter>

#include <cmath>

namespace zelm {

ZelmBrandMarkView::ZelmBrandMarkView(ZelmBrandMark mark, qreal size, std::optional<QString> label, QWidget *parent)
    : QWidget(parent), m_mark(mark), m_size(std::isfinite(size) && size > 0 ? size : 0), m_label(std::move(label))
{
    installGlyphAccessibility();
    setAttribute(Qt::WA_TranslucentBackground);
    // Rounding up makes room for a fractional size: 16.5 gives a 17-unit side and, when painting,
    // an inset of 0.25.
    const int side = int(std::ceil(m_size));
    setFixedSize(side, side);
    if (m_label)
        setAccessibleName(*m_label);
}

void ZelmBrandMarkView::paintEvent(QPaintEvent *)
{
    if (m_size <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal inset = (width() - m_size) / 2;
    painter.fillPath(m_mark.path(QRectF(inset, inset, m_size, m_size)), palette().color(QPalette::WindowText));
}

} // namespace zelm

#include "moc_ZelmBrandMarkView.cpp"
