/*
 * Holds small drawing helpers shared by onboarding widgets: a tinted icon, a vertical scroll area
 * and a label that shortens its text. The label keeps the full string and works out the shortened
 * form from its current width at each paint.
 */
#include "permissions/onboarding/OnboardingPainting.h"

#include "design/icons/ZelmIconImage.h"

#include <QPainter>
#include <QScrollArea>

namespace zelm::permissions {

void drawIcon(QPainter &painter, ZelmIconName name, qreal size, const QRectF &rect, const QColor &color)
{
    // The mask is requested at the device's pixel ratio so that the icon stays sharp on dense
    // screens.
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage mask = ZelmIconImage::image(name, size, std::nullopt, scale);
    if (mask.isNull())
        return;
    // A 16 point icon in a rectangle 32 high at top 0 gets its top at 16 - 8 = 8.
    const QRectF box(rect.center().x() - size / 2, rect.center().y() - size / 2, size, size);
    painter.drawImage(box, ZelmIconImage::tinted(mask, color));
}

QScrollArea *verticalScrollArea(QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    return area;
}

ElidedLabel::ElidedLabel(QWidget *parent) : QWidget(parent)
{
    // Ignored lets a layout make the label narrower than its text, which is when the ellipsis
    // appears.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setToolTip(text);
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(m_text, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_text), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Until setColor() gives a valid colour, the text follows the widget's palette.
    painter.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(rect(), int(m_alignment), shownText());
}

} // namespace zelm::permissions

#include "moc_OnboardingPainting.cpp"
