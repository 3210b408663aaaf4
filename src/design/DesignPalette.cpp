/*
 * Fills a QPalette with the semantic colours of one scheme. The active, inactive and disabled
 * groups get the same colours, except that window, field and button text is dimmed in the disabled
 * group.
 */
#include "design/DesignPalette.h"

#include "design/SemanticColors.h"

namespace zelm {

QPalette designPalette(ColorScheme scheme)
{
    namespace C = SemanticColors;
    const auto c = [scheme](const DynamicColor &color) { return color.resolve(scheme); };
    // Roles not set below, such as Light, Dark and Shadow, keep what QPalette starts with;
    // ApplicationPalette::palette() sets those three.
    QPalette p;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? c(C::tertiaryForeground()) : c(C::foreground());
        // Colours are resolved here to fixed values, so a change of scheme needs a newly built
        // palette.
        p.setColor(group, QPalette::Window, c(C::background()));
        p.setColor(group, QPalette::Base, c(C::background()));
        p.setColor(group, QPalette::AlternateBase, c(C::secondaryBackground()));
        p.setColor(group, QPalette::Button, c(C::secondaryBackground()));
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::ButtonText, text);
        // The same colour as disabled text, so in a disabled field the placeholder and the text
        // look alike.
        p.setColor(group, QPalette::PlaceholderText, c(C::tertiaryForeground()));
        p.setColor(group, QPalette::Highlight, c(C::accent()));
        p.setColor(group, QPalette::HighlightedText, c(C::primaryContrast()));
        p.setColor(group, QPalette::Mid, c(C::divider()));
        p.setColor(group, QPalette::Midlight, c(C::divider()));
        p.setColor(group, QPalette::Link, c(C::primary()));
        p.setColor(group, QPalette::BrightText, c(C::danger()));
        p.setColor(group, QPalette::ToolTipBase, c(C::secondaryBackground()));
        p.setColor(group, QPalette::ToolTipText, c(C::foreground()));
    }
    return p;
}

} // namespace zelm
