#pragma once

#include <QtGlobal>

#include <array>

namespace zelm {

// How heavy an icon's strokes are, in units of the 24 × 24 design grid.
class ZelmIconWeight {
public:
    enum Case { regular, medium, semibold, bold };

    constexpr ZelmIconWeight(Case value) noexcept : m_case(value) {}

    constexpr double strokeWidth() const noexcept
    {
        switch (m_case) {
        case regular:
            return 1.5;
        case medium:
            return 1.59;
        case semibold:
            return 1.71;
        case bold:
            return 2.0;
        }
        return 1.5;
    }

    // The largest size (points) that takes the bold weight by default.
    static constexpr qreal webDefaultMaximumSize = 20;

    // Bold up to and including 20 pt, regular above (and for NaN).
    static constexpr ZelmIconWeight standard(qreal forSize) noexcept
    {
        return forSize <= webDefaultMaximumSize ? bold : regular;
    }

    static constexpr std::array<ZelmIconWeight, 4> allCases() noexcept { return {{regular, medium, semibold, bold}}; }

    constexpr Case value() const noexcept { return m_case; }
    friend constexpr bool operator==(ZelmIconWeight, ZelmIconWeight) = default;

private:
    Case m_case;
};

} // namespace zelm
