/*
 * Maps a button's flags to the colours, scale and outline it is drawn with. The flags are first
 * reduced to a single phase plus selection, and the look functions read that state without keeping
 * anything themselves. Rows and compact buttons take their highlight from different tables, joined
 * in background().
 */
#include "sidebar/views/SidebarButtonStyle.h"

#include "design/SemanticColors.h"

namespace zelm::sidebar {

namespace {

// Multiplies the alpha the colour already has instead of replacing it: 0.5 faded by 0.78 gives
// 0.39.
QColor faded(QColor color, qreal alpha)
{
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

// The platform's primary label colour.
QColor primaryColor(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? QColor(Qt::white) : QColor(Qt::black);
}

} // namespace

SidebarButtonInteractionState::SidebarButtonInteractionState(bool isSelected, bool isHovered, bool isPressed,
                                                             bool isFocused, bool isEnabled)
    : m_selected(isSelected)
{
    // The order of the tests is the priority. A button both hovered and pressed counts as pressed,
    // and a disabled one shows neither.
    if (!isEnabled)
        m_phase = Phase::disabled;
    else if (isPressed)
        m_phase = Phase::pressed;
    else if (isFocused)
        m_phase = Phase::focused;
    else if (isHovered)
        m_phase = Phase::hovered;
    else
        m_phase = Phase::resting;
}

// A pressed row 200 wide draws 197 wide. Reduced motion keeps the full size, so only the highlight
// shows the press.
qreal SidebarButtonInteractionState::scale(bool reduceMotion) const
{
    if (reduceMotion)
        return 1;
    return isPressed() ? 0.985 : 1;
}

namespace SidebarButtonLook {

// Unselected rows tint with the accent. Selected rows, which may already have a surface behind
// them, get only a faint layer of black or white: a hover in the light scheme is black at 0.035.
QColor rowInteractionColor(const SidebarButtonInteractionState &state, ColorScheme scheme)
{
    using Phase = SidebarButtonInteractionState::Phase;
    const QColor accent = SemanticColors::sidebarAccent().resolve(scheme);
    const QColor main = primaryColor(scheme);
    if (!state.isSelected()) {
        switch (state.phase()) {
        case Phase::hovered: return faded(accent, 0.78);
        case Phase::pressed: return accent;
        case Phase::focused: return faded(accent, 0.55);
        default: return Qt::transparent;
        }
    }
    switch (state.phase()) {
    case Phase::hovered: return faded(main, 0.035);
    case Phase::pressed: return faded(main, 0.075);
    case Phase::focused: return faded(main, 0.025);
    default: return Qt::transparent;
    }
}

qreal compactInteractionOpacity(const SidebarButtonInteractionState &state)
{
    using Phase = SidebarButtonInteractionState::Phase;
    switch (state.phase()) {
    case Phase::hovered: return 0.08;
    case Phase::pressed: return 0.14;
    case Phase::focused: return 0.055;
    default: return 0;
    }
}

QColor background(const SidebarButtonChrome &chrome, const SidebarButtonInteractionState &state, ColorScheme scheme)
{
    if (chrome.kind == SidebarButtonChrome::Kind::row)
        return rowInteractionColor(state, scheme);
    const qreal opacity = compactInteractionOpacity(state);
    return opacity > 0 ? faded(primaryColor(scheme), opacity) : QColor(Qt::transparent);
}

// The kind is tested as well as the flag, so a compact button gets no surface even if its flag is
// set.
bool drawsSelectedSurface(const SidebarButtonChrome &chrome, const SidebarButtonInteractionState &state)
{
    return chrome.kind == SidebarButtonChrome::Kind::row && chrome.drawsSelectedSurface && state.isSelected();
}

// White in both schemes, at about 0.10 opacity on dark and 0.78 on light.
QColor selectedSurfaceColor(ColorScheme scheme)
{
    // A thin material: the background lifted towards the foreground.
    return scheme == ColorScheme::dark ? QColor(255, 255, 255, 26) : QColor(255, 255, 255, 200);
}

std::optional<QColor> selectedForeground(bool isSelected, ColorScheme scheme)
{
    if (!isSelected)
        return std::nullopt;
    return primaryColor(scheme);
}

// The first rule that holds wins. Keyboard focus hides the divider outline; button shapes outline
// a button whether or not it is selected, while differentiating without colour affects selected
// ones only.
std::optional<SidebarButtonOutline> outline(bool keyboardFocused, bool isSelected, const SidebarAccessibility &access,
                                            ColorScheme scheme)
{
    const SidebarButtonOutline focus{SemanticColors::accent().resolve(scheme), 1.5};
    const SidebarButtonOutline divider{SemanticColors::divider().resolve(scheme), 1};
    if (keyboardFocused)
        return focus;
    if (access.showButtonShapes)
        return divider;
    if (access.differentiateWithoutColor && isSelected)
        return divider;
    return std::nullopt;
}

qreal labelOpacity(const SidebarButtonInteractionState &state)
{
    return state.phase() == SidebarButtonInteractionState::Phase::disabled ? 0.45 : 1;
}

} // namespace SidebarButtonLook

} // namespace zelm::sidebar
