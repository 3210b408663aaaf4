#pragma once

#include "design/ColorScheme.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>

class QPainter;
class QWidget;

namespace zelm::sidebar::painting {

// The system font at a pixel size and weight.
QFont font(const QWidget *widget, int size, QFont::Weight weight = QFont::Normal);
// The platform's primary label colour.
QColor primaryLabel(ColorScheme scheme);
QColor withAlpha(QColor color, qreal alpha);
// Strokes a design icon by name into the square at `topLeft`; an unknown
// name draws "circle".
void icon(QPainter &painter, const QString &name, const QPointF &topLeft, qreal size, const QColor &color);
// The count capsule; returns its width.
int badgeWidth(const QWidget *widget, qint64 count);
void badge(QPainter &painter, const QWidget *widget, const QRectF &rect, qint64 count, bool destructive,
           ColorScheme scheme);

} // namespace zelm::sidebar::painting
