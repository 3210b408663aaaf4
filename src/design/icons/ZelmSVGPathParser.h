#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QStringView>

#include <optional>
#include <string_view>

namespace zelm {

// SVG path data (M L H V C S A Z, absolute and relative, with implicit
// repetition) to a path scaled into a target rectangle, per axis. Strict and
// all-or-nothing: any text it cannot read completely gives no path. Quadratic
// curves (Q, T) are not part of the grammar. Stateless; any thread.
class ZelmSVGPathParser {
public:
    ZelmSVGPathParser() = delete;

    // A viewBox side of at most 1 counts as 1. The path uses the non-zero
    // fill rule; set even-odd where a drawing needs it.
    static std::optional<QPainterPath> path(std::string_view text, const QRectF &rect, const QSizeF &viewBox);
    static std::optional<QPainterPath> path(QStringView text, const QRectF &rect, const QSizeF &viewBox);
};

} // namespace zelm
