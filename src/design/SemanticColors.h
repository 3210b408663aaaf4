#pragma once

#include "design/ColorScheme.h"
#include "design/DynamicColor.h"
#include "design/SemanticColor.h"

#include <span>

namespace zelm {

// The named interface colours. Each constant is created on first use and
// lives for the process; the drawable forms pick light or dark per drawing.
namespace SemanticColors {

// The text pair of every entry.
namespace hex {
const SemanticColor &background();
const SemanticColor &secondaryBackground();
const SemanticColor &foreground();
const SemanticColor &secondaryForeground();
const SemanticColor &tertiaryForeground();
const SemanticColor &divider();
const SemanticColor &primary();
const SemanticColor &primaryContrast();
const SemanticColor &success();
const SemanticColor &warning();
const SemanticColor &danger();
const SemanticColor &accent();
const SemanticColor &sidebarBackground();
const SemanticColor &sidebarAccent();
const SemanticColor &shadow();
const SemanticColor &overlayLight();

struct Entry {
    const char *name;
    const SemanticColor &(*pair)();
};
// All sixteen entries in declaration order.
std::span<const Entry> all();
} // namespace hex

// Colours for views (every entry but `shadow`).
const DynamicColor &background();
const DynamicColor &secondaryBackground();
const DynamicColor &foreground();
const DynamicColor &secondaryForeground();
const DynamicColor &tertiaryForeground();
const DynamicColor &divider();
const DynamicColor &primary();
const DynamicColor &primaryContrast();
const DynamicColor &success();
const DynamicColor &warning();
const DynamicColor &danger();
const DynamicColor &accent();
const DynamicColor &sidebarBackground();
const DynamicColor &sidebarAccent();
const DynamicColor &overlayLight();

// The subset that drawing code outside views uses (menus, the Dock-style
// icon, panel shadows).
namespace ns {
const DynamicColor &foreground();
const DynamicColor &secondaryForeground();
const DynamicColor &divider();
const DynamicColor &danger();
const DynamicColor &accent();
const DynamicColor &shadow();
const DynamicColor &overlayLight();
} // namespace ns

} // namespace SemanticColors

} // namespace zelm
