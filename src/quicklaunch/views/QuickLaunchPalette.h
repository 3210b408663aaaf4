#pragma once

#include "design/ColorScheme.h"

#include <QColor>
#include <QImage>
#include <QString>

namespace zelm::quicklaunch {

// The launcher's colours for one scheme, from the design system.
struct QuickLaunchPalette {
    QColor background;
    QColor border;
    QColor foreground;
    QColor secondary;
    QColor tertiary;
    QColor divider;
    QColor selection;
    QColor highlight;
    QColor danger;
    QColor accent;
    QColor primary;
    QColor primaryContrast;

    static QuickLaunchPalette of(ColorScheme scheme);
};

// An icon of the catalogue by its name ("circle" when unknown), tinted.
QImage quickLaunchIcon(const QString &name, qreal size, const QColor &color, qreal scale);
// The logo mark, filled.
QImage quickLaunchLogo(qreal size, const QColor &color, qreal scale);

} // namespace zelm::quicklaunch
