/*
 * Answers which background colour to paint, from fixed colours and one remembered frame colour.
 * The frame colour affects only the messaging interface, and listeners hear of it when it really
 * changes.
 */
#include "design/WebAppBackground.h"

#include "core/ServiceRoot.h"

namespace zelm {

WebAppBackground &WebAppBackground::shared()
{
    return ServiceRoot::current().instance<WebAppBackground>([] { return std::make_unique<WebAppBackground>(); });
}

QColor WebAppBackground::classic(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? QColor(21, 22, 19) : QColor(253, 253, 252);
}

QColor WebAppBackground::messaging(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? QColor(38, 38, 34) : QColor(244, 244, 240);
}

QColor WebAppBackground::builtIn(bool isMessaging, ColorScheme scheme)
{
    return isMessaging ? messaging(scheme) : classic(scheme);
}

QColor WebAppBackground::color(bool isMessaging, ColorScheme scheme) const
{
    if (!isMessaging)
        return classic(scheme);
    return m_frameColor.value_or(messaging(scheme));
}

void WebAppBackground::synchronizeFrameColor(const QColor &color)
{
    if (!color.isValid())
        return;
    // Converting to RGB and dropping alpha first makes the comparison below see equal colours as
    // equal, whatever form they came in.
    QColor opaque = color.toRgb();
    opaque.setAlphaF(1.0);
    if (m_frameColor == opaque)
        return;
    // Stored before the signal, so a slot that calls color() already gets the new value.
    m_frameColor = opaque;
    Q_EMIT resolvedFrameColorChanged();
}

} // namespace zelm

#include "moc_WebAppBackground.cpp"
