#pragma once

#include <QIcon>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace zelm::platform {

// One row of a status item's menu, as plain data: what a host shows and what
// choosing it does. The same model renders into a QMenu, goes out over
// D-Bus through Qt's tray support, or is held by the dummy item.
struct StatusMenuEntry {
    enum class Kind {
        Action,    // a row that can be chosen
        Header,    // a non-interactive title row
        Separator,
        Submenu,   // `children`, shown under `title`
        View,      // a custom row widget where the host can show one, else `title`
    };

    Kind kind = Kind::Action;
    // Names rows that change in place while the menu is open; empty otherwise.
    QString key;
    QString title;
    // Portable key-sequence text ("Ctrl+O"); empty for none.
    QString shortcut;
    // The symbol the row shows (a name the application knows) and its image.
    QString symbol;
    QIcon icon;
    bool enabled = true;
    // The submenu's own title (Submenu only).
    QString submenuTitle;
    std::vector<StatusMenuEntry> children;
    // Plain data, not a hook: what choosing an action row, or a view row
    // where the host cannot show the widget, does (optional: none).
    std::function<void()> trigger;
    // Plain data, not a hook: makes a view row's widget, owned by the
    // rendered menu (optional: none, an action row).
    std::function<QWidget *()> makeView;

    static StatusMenuEntry separator()
    {
        StatusMenuEntry entry;
        entry.kind = Kind::Separator;
        return entry;
    }
};

struct StatusMenu {
    QString title;
    std::vector<StatusMenuEntry> entries;
};

} // namespace zelm::platform
