// The sidebar button look: which phase wins and what each state draws.
#include "sidebar/views/SidebarButtonStyle.h"

#include "design/SemanticColors.h"

#include <gtest/gtest.h>

namespace zelm::sidebar {
namespace {

using Phase = SidebarButtonInteractionState::Phase;

// Runs eight flag combinations, both selected and unselected, to pin the order in which competing
// states win and to show that selection does not affect the phase.
TEST(SidebarButtonState, DisabledBeatsPressedBeatsFocusedBeatsHovered)
{
    struct Case {
        bool hovered, pressed, focused, enabled;
        Phase phase;
    };
    // The first row of each pair sets the lower-ranking flags too, and the second sets as few as
    // possible, so a phase is shown both to win and to stand alone.
    const Case cases[] = {
        {true, true, true, false, Phase::disabled}, {false, false, false, false, Phase::disabled},
        {true, true, true, true, Phase::pressed},   {false, true, false, true, Phase::pressed},
        {true, false, true, true, Phase::focused},  {false, false, true, true, Phase::focused},
        {true, false, false, true, Phase::hovered}, {false, false, false, true, Phase::resting},
    };
    for (const bool selected : {false, true}) {
        for (const Case &c : cases) {
            const SidebarButtonInteractionState state(selected, c.hovered, c.pressed, c.focused, c.enabled);
            EXPECT_EQ(state.phase(), c.phase);
            EXPECT_EQ(state.isSelected(), selected);
            // isPressed follows the winning phase, not the raw flag: the first case passes pressed
            // as true but is disabled, so it reports false.
            EXPECT_EQ(state.isPressed(), c.phase == Phase::pressed);
        }
    }
}

TEST(SidebarButtonState, ScaleOpacityAndHighlights)
{
    const ColorScheme light = ColorScheme::light;
    const SidebarButtonInteractionState pressed(false, false, true, false, true);
    // A press shrinks the button to 0.985 of its size; passing true turns the shrinking off.
    EXPECT_DOUBLE_EQ(pressed.scale(false), 0.985);
    EXPECT_DOUBLE_EQ(pressed.scale(true), 1);
    // Every flag but enabled is set, so full scale and a transparent row colour show that disabled
    // suppresses the press and hover effects.
    const SidebarButtonInteractionState disabled(true, true, true, true, false);
    EXPECT_DOUBLE_EQ(disabled.scale(false), 1);
    EXPECT_DOUBLE_EQ(SidebarButtonLook::labelOpacity(disabled), 0.45);
    EXPECT_EQ(SidebarButtonLook::rowInteractionColor(disabled, light).alpha(), 0);

    const QColor accent = SemanticColors::sidebarAccent().resolve(light);
    struct Case {
        bool selected, hovered, pressed, focused;
        qreal alpha; // of the colour the row draws, relative to its base
        bool accentBase;
    };
    // Unselected rows tint with the accent colour, while selected rows use a much fainter overlay
    // whose alpha is absolute.
    const Case rows[] = {
        {false, true, false, false, 0.78, true},   {false, false, true, false, 1.0, true},
        {false, false, false, true, 0.55, true},   {true, true, false, false, 0.035, false},
        {true, false, true, false, 0.075, false},  {true, false, false, true, 0.025, false},
        {false, true, false, true, 0.55, true}, // focus wins over hover
    };
    for (const Case &c : rows) {
        const SidebarButtonInteractionState state(c.selected, c.hovered, c.pressed, c.focused, true);
        const QColor color = SidebarButtonLook::rowInteractionColor(state, light);
        // The accent may itself be translucent, so its alpha scales the expected value: an accent
        // of alpha 0.5 would make the hover row 0.5 * 0.78 = 0.39.
        const qreal base = c.accentBase ? accent.alphaF() : 1.0;
        EXPECT_NEAR(color.alphaF(), base * c.alpha, 0.01);
        if (c.accentBase) {
            // rgb() leaves alpha out, so this compares the colour channels alone.
            EXPECT_EQ(color.rgb(), accent.rgb());
        }
    }
    const SidebarButtonInteractionState resting(true, false, false, false, true);
    // Being selected adds no interaction colour at rest.
    EXPECT_EQ(SidebarButtonLook::rowInteractionColor(resting, light).alpha(), 0);

    // The braces follow the constructor's order: selected, hovered, pressed, focused, enabled.
    // Hover alone gives 0.08, a press over hover 0.14, and focus over hover 0.055.
    EXPECT_DOUBLE_EQ(SidebarButtonLook::compactInteractionOpacity({false, true, false, false, true}), 0.08);
    EXPECT_DOUBLE_EQ(SidebarButtonLook::compactInteractionOpacity({false, true, true, false, true}), 0.14);
    EXPECT_DOUBLE_EQ(SidebarButtonLook::compactInteractionOpacity({true, true, false, true, true}), 0.055);
    EXPECT_DOUBLE_EQ(SidebarButtonLook::compactInteractionOpacity({false, false, false, false, true}), 0);
}

TEST(SidebarButtonState, SelectedSurfaceAndOutline)
{
    const SidebarButtonInteractionState selected(true, false, false, false, true);
    // The surface needs both a row chrome and its second argument set to true; a compact chrome
    // gets none even when selected.
    EXPECT_TRUE(SidebarButtonLook::drawsSelectedSurface(SidebarButtonChrome::row(8, true), selected));
    EXPECT_FALSE(SidebarButtonLook::drawsSelectedSurface(SidebarButtonChrome::row(8, false), selected));
    EXPECT_FALSE(SidebarButtonLook::drawsSelectedSurface(SidebarButtonChrome::compact(6), selected));
    EXPECT_EQ(SidebarButtonLook::selectedForeground(true, ColorScheme::light), QColor(Qt::black));
    EXPECT_EQ(SidebarButtonLook::selectedForeground(true, ColorScheme::dark), QColor(Qt::white));
    EXPECT_FALSE(SidebarButtonLook::selectedForeground(false, ColorScheme::dark));

    const ColorScheme s = ColorScheme::light;
    // The result is empty when no outline is drawn. A true first argument gives width 1.5 and
    // outranks the third brace flag, which gives 1 by itself. The middle brace flag gives 1 only
    // together with a true second argument.
    EXPECT_FALSE(SidebarButtonLook::outline(false, true, {}, s));
    EXPECT_DOUBLE_EQ(SidebarButtonLook::outline(true, false, {}, s)->width, 1.5);
    EXPECT_DOUBLE_EQ(SidebarButtonLook::outline(false, false, {false, false, true}, s)->width, 1);
    EXPECT_DOUBLE_EQ(SidebarButtonLook::outline(true, false, {false, false, true}, s)->width, 1.5);
    EXPECT_DOUBLE_EQ(SidebarButtonLook::outline(false, true, {false, true, false}, s)->width, 1);
    EXPECT_FALSE(SidebarButtonLook::outline(false, false, {false, true, false}, s));
}

} // namespace
} // namespace zelm::sidebar

#include "sidebar/views/SidebarBetaPopover.h"
#include "VirtualScheduler.h"

namespace zelm::sidebar {
namespace {

TEST(BetaPopover, OpensOnHoverAndClosesAQuarterSecondAfterLeavingBoth)
{
    using namespace std::chrono_literals;
    // Time moves only through advance(), so the delay can be tested to the millisecond without
    // waiting.
    VirtualScheduler clock;
    BetaPopoverVisibility beta(clock);
    beta.setPillHovered(true);
    EXPECT_TRUE(beta.isVisible());
    // From the pill onto the card within the delay: it stays.
    beta.setPillHovered(false);
    clock.advance(200ms);
    beta.setCardHovered(true);
    // A full second is well past the delay, so the pending close was cancelled by entering the
    // card, not merely postponed.
    clock.advance(1s);
    EXPECT_TRUE(beta.isVisible());
    beta.setCardHovered(false);
    // Still open at 249 ms and closed at 250 ms, which fixes the delay exactly.
    clock.advance(249ms);
    EXPECT_TRUE(beta.isVisible());
    clock.advance(1ms);
    EXPECT_FALSE(beta.isVisible());
    // Back within the delay keeps it; the button closes it at once.
    beta.setPillHovered(true);
    beta.setPillHovered(false);
    clock.advance(100ms);
    beta.setPillHovered(true);
    clock.advance(1s);
    EXPECT_TRUE(beta.isVisible());
    // The pill still counts as hovered here, so dismissing overrides the hover, and the second
    // that follows does not reopen the card.
    beta.dismiss();
    EXPECT_FALSE(beta.isVisible());
    clock.advance(1s);
    EXPECT_FALSE(beta.isVisible());
}

} // namespace
} // namespace zelm::sidebar
