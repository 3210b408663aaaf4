#pragma once

#include <QString>

#include <optional>

namespace zelm {

// A glyph widget (icon, brand mark) that is one accessibility element with no
// children: named by its label verbatim, hidden exactly when it has none.
class AccessibleGlyph {
public:
    virtual ~AccessibleGlyph() = default;
    virtual std::optional<QString> accessibilityLabel() const = 0;
};

// Installs the accessibility factory for glyph widgets once per process.
void installGlyphAccessibility();

} // namespace zelm
