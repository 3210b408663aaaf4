#pragma once

class QAccessibleInterface;

namespace zelm::quicklaunch {

class QuickLaunchRowList;

// What screen readers see of the launcher's painted rows: the row list is
// a list with one item per entry (rows, headers, status lines), and each
// recording of the recordings section is an item too. Installed once per
// process, on first use.
void installQuickLaunchAccessibility();
// The item of the entry at `position`; the list registers and owns it.
QAccessibleInterface *makeQuickLaunchRowAccessible(QuickLaunchRowList *list, int position);

} // namespace zelm::quicklaunch
