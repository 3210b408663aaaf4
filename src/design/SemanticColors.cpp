/*
 * Defines the colour table once as text pairs and derives the drawable colours from it. Macros
 * write one accessor per colour: those in hex hold the light and dark text, and the DynamicColor
 * ones are built from the hex accessor of the same name on their first call. A colour value is
 * therefore edited in a single place, and both the view colours and the ns subset follow.
 */
#include "design/SemanticColors.h"

#include <array>

namespace zelm::SemanticColors {

// Function-local statics: created once, on first use, safely across threads.
#define ZELM_PAIR(name, lightHex, darkHex)                                                                             \
    const SemanticColor &hex::name()                                                                                   \
    {                                                                                                                  \
        static const SemanticColor value(QStringLiteral(lightHex), QStringLiteral(darkHex));                          \
        return value;                                                                                                  \
    }
// Used where one text serves both appearances, so the two cannot drift apart.
#define ZELM_UNIVERSAL(name, anyHex)                                                                                   \
    const SemanticColor &hex::name()                                                                                   \
    {                                                                                                                  \
        static const SemanticColor value = SemanticColor::universal(QStringLiteral(anyHex));                          \
        return value;                                                                                                  \
    }

// A qualified definition such as hex::background needs its declaration in the header first, so a
// new colour starts there and also needs a line in the table of all().
ZELM_PAIR(background, "#FDFDFC", "#151613")
ZELM_PAIR(secondaryBackground, "#F4F4F0", "#222320")
ZELM_PAIR(foreground, "#171717", "#FAFAFA")
ZELM_PAIR(secondaryForeground, "#404040", "#E5E5E5")
ZELM_PAIR(tertiaryForeground, "#737373", "#A3A3A3")
ZELM_PAIR(divider, "#E5E5E5", "#262626")
ZELM_PAIR(primary, "#262626", "#E5E5E5")
ZELM_PAIR(primaryContrast, "#FFFFFF", "#171717")
ZELM_PAIR(success, "#33C759", "#30D158")
ZELM_UNIVERSAL(warning, "#F29919")
ZELM_UNIVERSAL(danger, "#C03D18")
ZELM_PAIR(accent, "#262626", "#E5E5E5")
ZELM_PAIR(sidebarBackground, "#F7F8F4", "#131410")
ZELM_PAIR(sidebarAccent, "#EDEEE8", "#222320")
ZELM_UNIVERSAL(shadow, "#000000")
ZELM_UNIVERSAL(overlayLight, "#FFFFFF")

#undef ZELM_PAIR
#undef ZELM_UNIVERSAL

std::span<const hex::Entry> hex::all()
{
    // The table holds function addresses, not colours, which lets it be constexpr and creates no
    // colour until an entry's pair is called. Inside hex::all the plain names resolve to the hex
    // functions, not to the view colours of the same name. The size is fixed at 16: one more entry
    // fails to compile until it is raised, while a missing one would leave a null name and pair at
    // the end.
    static constexpr std::array<Entry, 16> entries{{
        {"background", &background},
        {"secondaryBackground", &secondaryBackground},
        {"foreground", &foreground},
        {"secondaryForeground", &secondaryForeground},
        {"tertiaryForeground", &tertiaryForeground},
        {"divider", &divider},
        {"primary", &primary},
        {"primaryContrast", &primaryContrast},
        {"success", &success},
        {"warning", &warning},
        {"danger", &danger},
        {"accent", &accent},
        {"sidebarBackground", &sidebarBackground},
        {"sidebarAccent", &sidebarAccent},
        {"shadow", &shadow},
        {"overlayLight", &overlayLight},
    }};
    return entries;
}

// The scope argument is either empty or "ns::" and affects just the function being defined; the
// source is hex::name either way. ZELM_DYNAMIC(ns::, divider) defines ns::divider() from
// hex::divider(), that is "#E5E5E5" and "#262626". The view form and the ns form of a colour are
// separate objects with the same content.
#define ZELM_DYNAMIC(scope, name)                                                                                      \
    const DynamicColor &scope name()                                                                                   \
    {                                                                                                                  \
        static const DynamicColor value(hex::name());                                                                  \
        return value;                                                                                                  \
    }

ZELM_DYNAMIC(, background)
ZELM_DYNAMIC(, secondaryBackground)
ZELM_DYNAMIC(, foreground)
ZELM_DYNAMIC(, secondaryForeground)
ZELM_DYNAMIC(, tertiaryForeground)
ZELM_DYNAMIC(, divider)
ZELM_DYNAMIC(, primary)
ZELM_DYNAMIC(, primaryContrast)
ZELM_DYNAMIC(, success)
ZELM_DYNAMIC(, warning)
ZELM_DYNAMIC(, danger)
ZELM_DYNAMIC(, accent)
ZELM_DYNAMIC(, sidebarBackground)
ZELM_DYNAMIC(, sidebarAccent)
ZELM_DYNAMIC(, overlayLight)

ZELM_DYNAMIC(ns::, foreground)
ZELM_DYNAMIC(ns::, secondaryForeground)
ZELM_DYNAMIC(ns::, divider)
ZELM_DYNAMIC(ns::, danger)
ZELM_DYNAMIC(ns::, accent)
ZELM_DYNAMIC(ns::, shadow)
ZELM_DYNAMIC(ns::, overlayLight)

#undef ZELM_DYNAMIC

} // namespace zelm::SemanticColors
