#pragma once

#include "core/json/AnyCodable.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace zelm::api {
struct SidebarConfigGetSidebarConfigResult;
struct TasksQueriesListPinnedTasksResultItem;
} // namespace zelm::api

namespace zelm::sidebar {

// One child of a configured navigation group.
struct NavChild {
    QString id;
    QString label;
    QString icon;
    QString route;
    std::optional<double> badgeCount;
    std::optional<QString> badgeVariant;
    bool operator==(const NavChild &) const = default;
};

// One configured navigation item of "sidebar/config:getSidebarConfig".
struct NavItem {
    QString id;
    QString label;
    QString icon;
    QString route;
    std::optional<double> badgeCount;
    std::optional<QString> badgeVariant;
    std::optional<std::vector<NavChild>> children;

    bool isGroup() const { return children && !children->empty(); }
    bool operator==(const NavItem &) const = default;
    // The single item shown before the first configuration.
    static NavItem home();
};

struct FooterModule {
    QString kind;
    QString title;
    QString route;
    QString presentation;
    std::optional<QString> subtitle;
    std::optional<QString> icon;
    std::optional<QString> emailSlug;
    bool operator==(const FooterModule &) const = default;
};

struct SidebarConfig {
    std::vector<NavItem> navItems;
    std::vector<FooterModule> footerModules;

    static SidebarConfig from(const api::SidebarConfigGetSidebarConfigResult &result);
    // Throws on a value that is not the configuration.
    static SidebarConfig decode(const AnyCodable &value);
};

// One pinned task of "tasks/queries:listPinnedTasks".
struct PinnedTask {
    QString _id;
    QString title;
    double pinnedAt = 0;
    std::optional<QString> agentSessionId;
    bool operator==(const PinnedTask &) const = default;

    // Throws on a value that is not the list.
    static std::vector<PinnedTask> decodeList(const AnyCodable &value);
    // "/assistant/<session>", or "/?taskId=<id>" without a session.
    QString href() const;
    QString displayTitle() const;
};

} // namespace zelm::sidebar
