#pragma once

#include "design/ColorScheme.h"

#include <QColor>

#include <optional>

namespace zelm::sidebar {

// The kind of sidebar button: a full-width row (which may draw the selected
// surface behind itself) or a small icon button.
struct SidebarButtonChrome {
    enum class Kind { row, compact };
    Kind kind = Kind::row;
    qreal cornerRadius = 8;
    bool drawsSelectedSurface = true;

    static SidebarButtonChrome row(qreal cornerRadius, bool drawsSelectedSurface)
    {
        return {Kind::row, cornerRadius, drawsSelectedSurface};
    }
    static SidebarButtonChrome compact(qreal cornerRadius) { return {Kind::compact, cornerRadius, false}; }
};

// One button's look from five flags: selection, and the first phase that
// holds of disabled, pressed, focused, hovered, resting.
class SidebarButtonInteractionState {
public:
    enum class Phase { disabled, pressed, focused, hovered, resting };

    SidebarButtonInteractionState(bool isSelected, bool isHovered, bool isPressed, bool isFocused, bool isEnabled);

    bool isSelected() const { return m_selected; }
    Phase phase() const { return m_phase; }
    bool isPressed() const { return m_phase == Phase::pressed; }
    qreal scale(bool reduceMotion) const;
    bool operator==(const SidebarButtonInteractionState &) const = default;

private:
    bool m_selected;
    Phase m_phase;
};

// What the platform asks of every button.
struct SidebarAccessibility {
    bool reduceMotion = false;
    bool differentiateWithoutColor = false;
    bool showButtonShapes = false;
};

struct SidebarButtonOutline {
    QColor color;
    qreal width = 0;
};

// The colours of one button, from its state.
namespace SidebarButtonLook {
// Row highlight (clear when resting or disabled).
QColor rowInteractionColor(const SidebarButtonInteractionState &state, ColorScheme scheme);
// Compact highlight: the primary colour at this opacity.
qreal compactInteractionOpacity(const SidebarButtonInteractionState &state);
QColor background(const SidebarButtonChrome &chrome, const SidebarButtonInteractionState &state, ColorScheme scheme);
// The selected surface is drawn behind a selected row that asks for it.
bool drawsSelectedSurface(const SidebarButtonChrome &chrome, const SidebarButtonInteractionState &state);
QColor selectedSurfaceColor(ColorScheme scheme);
// Black on a light surface, white on a dark one, for a selected label;
// none keeps the label's own colours.
std::optional<QColor> selectedForeground(bool isSelected, ColorScheme scheme);
// `keyboardFocused` is the button's own keyboard focus.
std::optional<SidebarButtonOutline> outline(bool keyboardFocused, bool isSelected, const SidebarAccessibility &access,
                                            ColorScheme scheme);
// A disabled label draws at 0.45.
qreal labelOpacity(const SidebarButtonInteractionState &state);
} // namespace SidebarButtonLook

} // namespace zelm::sidebar
