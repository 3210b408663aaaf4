#pragma once

#include "sidebar/SidebarConfig.h"
#include "sidebar/SidebarThread.h"

#include "core/json/AnyCodable.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace zelm::sidebar::NavRules {

// The design icon name of a configured icon key ("circle" for any other).
QString navItemIcon(const QString &key);
// The footer modules all draw "gift".
QString footerModuleIcon(const std::optional<QString> &key);

// A badge count truncated toward zero; none below 1, not finite or out of
// the 64-bit range, so nothing odd is ever drawn.
std::optional<std::int64_t> badgeCount(const std::optional<double> &count);
struct GroupBadge {
    std::optional<std::int64_t> count;
    std::optional<QString> variant;
};
// A collapsed group's badge: the children's counts summed (an overflowing
// sum shows no badge), in the variant of the first child with a count.
GroupBadge groupBadge(const std::vector<NavChild> &children);
// "destructive" draws in the danger tone, anything else in the warning tone.
bool isDestructiveBadge(const std::optional<QString> &variant);

// The route of the first top-level item with that id (children not searched).
std::optional<QString> navRoute(const std::vector<NavItem> &items, const QString &id);
// The item's route, then its children's.
QStringList groupRoutes(const NavItem &item);
// The path equals the route or lies below it.
bool pathMatches(const QString &route, const QString &path);

// The selected plain row after a path change: "home" for "/" and "",
// the first plain item whose route holds the path, none when a group holds
// it, else the current selection.
std::optional<QString> selectionForPath(const std::vector<NavItem> &items, const QString &path,
                                        const std::optional<QString> &current);
// Opens the groups the path enters and closes those it leaves; a group the
// user opened or closed by hand keeps its state while the path stays put.
void syncNavGroupExpansion(const std::vector<NavItem> &items, const QString &oldPath, const QString &newPath,
                           QSet<QString> &expanded);
// The footer's share module: none while an "invite" row is configured.
std::optional<FooterModule> shareModule(const std::vector<NavItem> &items, const std::vector<FooterModule> &modules);

// The pending approvals in a count result: an integer, or a finite number
// truncated toward zero that fits 64 bits; none leaves the count alone.
std::optional<std::int64_t> approvalCount(const AnyCodable &value);

// Thread rows.
QString threadDisplayTitle(const SidebarThread &thread);
// "slack", "telegram", "whatsapp" or none.
std::optional<QString> threadOriginGlyph(const SidebarThread &thread);
// The trailing glyphs: the origin's, then the task's or the recording's.
QStringList threadTrailingGlyphs(const SidebarThread &thread);
// Threads titled "New conversation" are placeholders and stay hidden.
bool isRenderableThread(const SidebarThread &thread);
// The thread's page is exactly "/assistant/<id>".
bool isThreadSelected(const SidebarThread &thread, const QString &currentPath);
// The open page is the thread's or lies below it (whole components).
bool isThreadPathOpen(const QString &threadId, const QString &currentPath);

// A path inside the web application as the backend may configure it: one
// leading "/" and no second one or backslash after it (which a browser reads
// as another host), no control characters.
bool isInAppPath(const QString &path);

// The web application's document editor ("/content/document/...").
bool isDocumentEditorPath(const QString &path);
// Entering the document editor collapses the sidebar and leaving it opens
// it again; other moves leave it as the user set it (none).
std::optional<bool> collapseForPathChange(const QString &oldPath, const QString &newPath);

} // namespace zelm::sidebar::NavRules
