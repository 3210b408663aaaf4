#pragma once

#include "app/MenuCommands.h"

#include <vector>

class QMenu;
class QMenuBar;

namespace zelm {

// Turns the menu commands into QMenus on a window's menu bar, replacing
// what was there: rebuilt whenever an input of the commands changes.
class WindowMenuRenderer {
public:
    static void render(QMenuBar &bar, const std::vector<MenuCommands::Menu> &menus);
    static void fill(QMenu &menu, const std::vector<MenuCommands::Item> &items);
};

} // namespace zelm
