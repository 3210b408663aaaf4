#include "permissions/onboarding/OnboardingButton.h"

#include "design/ContinuousRoundedRect.h"
#include "design/SemanticColors.h"
#include "design/ZelmFont.h"

#include <QPainter>

namespace zelm::permissions {

OnboardingButton::OnboardingButton(const QString &text, bool primary, int horizontalPadding, QWidget *parent)
    : QAbstractButton(parent), m_primary(primary), m_padding(horizontalPadding)
{
    setText(text);
    setFont(ZelmFont::zelmBodySmallMedium.font());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void OnboardingButton::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    update();
}

QSize OnboardingButton::sizeHint() const
{
    return {std::max(m_minimumWidth, fontMetrics().horizontalAdvance(text()) + 2 * m_padding), 36};
}

void OnboardingButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.45);
    QColor fill = (m_primary ? SemanticColors::primary() : SemanticColors::secondaryBackground()).resolve(m_scheme);
    if (isDown())
        fill = fill.darker(112);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(continuousRoundedRect(box, 8), fill);
    if (!m_primary) {
        painter.setPen(QPen(SemanticColors::divider().resolve(m_scheme), 1));
        painter.drawPath(continuousRoundedRect(box, 8));
    }
    if (hasFocus()) {
        painter.setPen(QPen(SemanticColors::accent().resolve(m_scheme), 2));
        painter.drawPath(continuousRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8));
    }
    painter.setPen((m_primary ? SemanticColors::primaryContrast() : SemanticColors::foreground()).resolve(m_scheme));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace zelm::permissions

#include "moc_OnboardingButton.cpp"
