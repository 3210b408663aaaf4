/*
 * Computes the launch screen's entrance as a pure function of elapsed time, and the greeting from
 * the cached name. Nothing is kept between calls.
 */
#include "desktop/launch/DesktopLaunchMotion.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace zelm::desktop {

namespace {
// A cubic segment with zero velocity at both ends.
double cubic(double from, double to, double start, double length, double t)
{
    // Clamping holds the end values outside the segment. For 14 to 0 over 0.5 s, 0.25 s gives p =
    // 0.5 and an offset of 7.
    const double p = std::clamp((t - start) / length, 0.0, 1.0);
    return from + (to - from) * (p * p * (3 - 2 * p));
}
} // namespace

DesktopLaunchMotion DesktopLaunchMotion::at(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    DesktopLaunchMotion m;
    m.surfaceOffset = cubic(14, 0, 0, 0.5, seconds);
    m.surfaceOpacity = cubic(0, 1, 0, 0.25, seconds);
    m.portraitOffset = seconds <= 0.12 ? 88 : cubic(88, 0, 0.12, 0.6, seconds);
    return m;
}

QString desktopLaunchGreeting(const std::optional<QString> &userName)
{
    const QString fallback = QStringLiteral("Loading Zelm");
    if (!userName)
        return fallback;
    QString name = *userName;
    name.replace(QLatin1Char('+'), QLatin1Char(' '));
    QString first;
    for (const QChar c : name) {
        if (c.isSpace()) {
            // Leading spaces are skipped; the first one after a letter ends the word, so
            // "+Ann+Lee" gives "Ann".
            if (!first.isEmpty())
                break;
            continue;
        }
        first += c;
    }
    if (first.isEmpty())
        return fallback;
    return QStringLiteral("Hello, ") + first;
}

} // namespace zelm::desktop
