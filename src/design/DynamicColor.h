#pragma once

#include "design/ColorHex.h"
#include "design/ColorScheme.h"
#include "design/SemanticColor.h"

#include <QColor>

namespace zelm {

// A palette entry that picks its light or dark value when it is drawn, so one
// constant serves both appearances and any later switch between them.
class DynamicColor {
public:
    explicit DynamicColor(SemanticColor pair) : m_pair(std::move(pair)) {}

    // Parsed afresh each time: the constant holds text, not a cached colour.
    QColor resolve(ColorScheme scheme) const
    {
        return colorFromHex(scheme == ColorScheme::dark ? m_pair.dark : m_pair.light);
    }
    const SemanticColor &pair() const { return m_pair; }

private:
    SemanticColor m_pair;
};

} // namespace zelm
