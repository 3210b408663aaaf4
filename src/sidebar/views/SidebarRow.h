#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

class QPoint;

namespace zelm::sidebar {

// One drawn row of a sidebar list: what it shows and what its parts do.
struct SidebarRow {
    enum class Kind {
        nav,           // icon, title, badge; 36 high
        group,         // a nav row with a chevron and a row background
        child,         // an indented sub-navigation row; 32 high
        sectionHeader, // small title, trailing controls on hover
        thread,        // a conversation; menu on hover; 32 high
        pinnedTask,
        footerTile,    // a 28 x 28 tile, title and subtitle (share and agent rows)
        emptyText,     // "No threads yet"
        gap,           // blank space
    };
    Kind kind = Kind::nav;
    QString id;
    QString title;
    QString subtitle;
    QString icon;
    int height = 36;
    // Drawn selected (row look) and whether the selected surface is drawn.
    bool selected = false;
    bool drawsSelectedSurface = true;
    // The row background of a whole group row.
    bool backgroundActive = false;
    std::optional<std::int64_t> badge;
    bool destructiveBadge = false;
    bool unread = false;
    bool pinned = false;
    QStringList trailingGlyphs;
    // Sub-navigation rows: the vertical rule at the leading edge.
    bool indented = false;
    // Group and team rows.
    bool hasChevron = false;
    bool expanded = false;
    QString chevronHelp;
    // A round avatar instead of the icon (team row); null while none loaded.
    bool roundAvatar = false;
    QImage avatar;
    qreal iconOpacity = 1;
    // Section headers: "sliders" options and, for recents, "plus"; with
    // what each is called for the keyboard and assistive technology.
    QStringList headerControls;
    QStringList headerControlNames;
    QString help;

    // Plain data of the row, not hooks; each optional (empty: the part does
    // nothing).
    std::function<void()> onClick;
    // Optional: the disclosure chevron.
    std::function<void()> onChevron;
    // Optional: the row's menu button (threads, pinned tasks), at a global
    // position.
    std::function<void(const QPoint &globalPos)> onMenu;
    // Optional: a section header control, by index into headerControls.
    std::function<void(int control, const QPoint &globalPos)> onHeaderControl;

    bool isClickable() const { return kind != Kind::sectionHeader && kind != Kind::emptyText && kind != Kind::gap; }
    bool hasMenu() const { return kind == Kind::thread || kind == Kind::pinnedTask; }
};

} // namespace zelm::sidebar
