/*
 * Converts the backend's sidebar results into the Qt types the sidebar uses. decode() and
 * decodeList() first turn the raw value into the generated API structs, then copy these field by
 * field with the q() helpers, keeping the order of the lists. PinnedTask also derives its link and
 * its title from the copied fields.
 */
#include "sidebar/SidebarConfig.h"

#include "backend/api/SidebarConfigGetSidebarConfigResult.h"
#include "backend/api/TasksQueriesListPinnedTasksResultItem.h"
#include "backend/realtime/ResultDecoding.h"

namespace zelm::sidebar {

namespace {

QString q(const std::string &s) { return QString::fromStdString(s); }
// An absent string stays absent instead of becoming an empty one.
std::optional<QString> q(const std::optional<std::string> &s)
{
    return s ? std::optional<QString>(QString::fromStdString(*s)) : std::nullopt;
}

} // namespace

NavItem NavItem::home()
{
    return NavItem{QStringLiteral("home"), QStringLiteral("Home"), QStringLiteral("house"), QStringLiteral("/"),
                   std::nullopt, std::nullopt, std::nullopt};
}

SidebarConfig SidebarConfig::from(const api::SidebarConfigGetSidebarConfigResult &result)
{
    SidebarConfig config;
    for (const auto &item : result.navItems) {
        // The fields are filled by position, so a change to the member order of NavItem, NavChild
        // or FooterModule must be repeated in these initialisers.
        NavItem nav{q(item.id), q(item.label), q(item.icon), q(item.route), item.badgeCount, q(item.badgeVariant),
                    std::nullopt};
        if (item.children) {
            // The list is created even when the backend sends an empty one, which keeps "no
            // children" apart from "an empty list of children".
            nav.children.emplace();
            for (const auto &child : *item.children)
                nav.children->push_back(NavChild{q(child.id), q(child.label), q(child.icon), q(child.route),
                                                 child.badgeCount, q(child.badgeVariant)});
        }
        config.navItems.push_back(std::move(nav));
    }
    for (const auto &module : result.footerModules)
        config.footerModules.push_back(FooterModule{q(module.kind), q(module.title), q(module.route),
                                                    q(module.presentation), q(module.subtitle), q(module.icon),
                                                    q(module.emailSlug)});
    return config;
}

SidebarConfig SidebarConfig::decode(const AnyCodable &value)
{
    return from(realtime::decodeResult<api::SidebarConfigGetSidebarConfigResult>(value));
}

std::vector<PinnedTask> PinnedTask::decodeList(const AnyCodable &value)
{
    std::vector<PinnedTask> tasks;
    for (const auto &item : realtime::decodeResult<std::vector<api::TasksQueriesListPinnedTasksResultItem>>(value))
        tasks.push_back(PinnedTask{q(item._id), q(item.title), item.pinnedAt, q(item.agentSessionId)});
    return tasks;
}

QString PinnedTask::href() const
{
    // A task with a session opens that session's page: "s1" gives "/assistant/s1". Without one,
    // the root page gets the task's id as a query, as in "/?taskId=t1".
    if (agentSessionId)
        return QStringLiteral("/assistant/") + *agentSessionId;
    return QStringLiteral("/?taskId=") + _id;
}

QString PinnedTask::displayTitle() const
{
    return title.isEmpty() ? QStringLiteral("Untitled task") : title;
}

} // namespace zelm::sidebar
