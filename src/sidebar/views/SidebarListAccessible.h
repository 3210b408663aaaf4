#pragma once

class QAccessibleInterface;

namespace zelm::sidebar {

class SidebarListView;

// What assistive technology sees of a painted sidebar list: a list whose
// items are its rows (title, selected state, a press that opens the row),
// on a thread or pinned-task row a "More" button that opens its menu, and
// on a section header its controls (the section's options menu, "New chat").
void installSidebarListAccessibility();

// One row of `list` (an index into its rows), and the "More" button of
// that row. Owned by Qt's accessibility registry; the list drops them when
// its rows change.
QAccessibleInterface *makeSidebarRowAccessible(SidebarListView *list, int index);
QAccessibleInterface *makeSidebarRowMenuAccessible(SidebarListView *list, int index);
QAccessibleInterface *makeSidebarHeaderControlAccessible(SidebarListView *list, int index, int control);

} // namespace zelm::sidebar
