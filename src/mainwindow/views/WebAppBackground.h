#pragma once

#include "design/ColorScheme.h"

#include <QColor>

namespace zelm::mainwindow {

// The web application's background colour, which the native surfaces
// around it paint: one colour per interface and appearance. (The page's own
// frame colour in the desktop shell joins with the web views.)
namespace WebAppBackground {

inline QColor classic(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? QColor(21, 22, 19) : QColor(253, 253, 252);
}

inline QColor messaging(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? QColor(38, 38, 34) : QColor(244, 244, 240);
}

inline QColor color(bool isMessaging, ColorScheme scheme)
{
    return isMessaging ? messaging(scheme) : classic(scheme);
}

} // namespace WebAppBackground

} // namespace zelm::mainwindow
