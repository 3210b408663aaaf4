/*
 * Holds the sidebar's decisions as functions without state of their own: badge numbers, row
 * selection, group expansion, thread rows and path checks. Path rules build on pathMatches(),
 * which selectionForPath() and syncNavGroupExpansion() apply to the routes from groupRoutes().
 * Numbers pass through truncated(), so a double is range-checked before it becomes an integer. The
 * caller owns the state: the current selection is passed in and returned, and the set of expanded
 * groups is edited in place.
 */
#include "sidebar/NavRules.h"

#include "sidebar/TeamNavRouting.h"

#include <cmath>
#include <limits>

namespace zelm::sidebar::NavRules {

QString navItemIcon(const QString &key)
{
    static const std::pair<const char *, const char *> table[] = {
        {"house", "home-01"},          {"lightning", "zap"},
        {"book", "book-01"},           {"bookOpen", "book-open-01"},
        {"addressBook", "address-book"}, {"chatCircle", "message-circle"},
        {"clockCounterClockwise", "transaction-history"}, {"squaresFour", "layout-grid"},
        {"gift", "gift"},
    };
    for (const auto &[from, to] : table)
        if (key == QLatin1String(from))
            return QString::fromLatin1(to);
    return QStringLiteral("circle");
}

QString footerModuleIcon(const std::optional<QString> &)
{
    return QStringLiteral("gift");
}

namespace {

std::optional<std::int64_t> truncated(double value)
{
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // Converting a double that does not fit is undefined behaviour, so the range is tested first.
    // The lower bound itself, -2^63, does fit and is accepted.
    if (!std::isfinite(value) || value >= limit || value < -limit)
        return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(value));
}

} // namespace

std::optional<std::int64_t> badgeCount(const std::optional<double> &count)
{
    if (!count)
        return std::nullopt;
    const auto value = truncated(*count);
    // Tested after truncation: 0.7 becomes 0 and gives no badge, while 1.9 gives 1.
    if (!value || *value < 1)
        return std::nullopt;
    return value;
}

GroupBadge groupBadge(const std::vector<NavChild> &children)
{
    GroupBadge badge;
    std::int64_t sum = 0;
    for (const NavChild &child : children) {
        if (!child.badgeCount)
            continue;
        const auto value = truncated(*child.badgeCount);
        // One count that is not finite or does not fit drops the whole badge rather than showing a
        // partial sum.
        if (!value)
            return {};
        // Children at zero or below do not set the variant, and a child without a variant leaves
        // the place open for the next. Counts 0, 2.5 ("destructive") and 3 give 5 in
        // "destructive".
        if (*value > 0 && !badge.variant)
            badge.variant = child.badgeVariant;
        if (__builtin_add_overflow(sum, *value, &sum))
            return {};
    }
    // Negative counts lower the sum, so it can end below 1 after a variant was taken; the variant
    // then goes too.
    if (sum >= 1)
        badge.count = sum;
    else
        badge.variant.reset();
    return badge;
}

bool isDestructiveBadge(const std::optional<QString> &variant)
{
    return variant && *variant == QLatin1String("destructive");
}

std::optional<QString> navRoute(const std::vector<NavItem> &items, const QString &id)
{
    for (const NavItem &item : items)
        if (item.id == id)
            return item.route;
    return std::nullopt;
}

QStringList groupRoutes(const NavItem &item)
{
    QStringList routes{item.route};
    if (item.children)
        for (const NavChild &child : *item.children)
            routes << child.route;
    return routes;
}

bool pathMatches(const QString &route, const QString &path)
{
    // The added slash keeps the match to whole components: "/tasks" holds "/tasks/7" but not
    // "/tasks-old".
    return path == route || path.startsWith(route + QLatin1Char('/'));
}

std::optional<QString> selectionForPath(const std::vector<NavItem> &items, const QString &rawPath,
                                        const std::optional<QString> &current)
{
    const QString path = TeamNavRouting::pathWithoutQuery(rawPath);
    if (path.isEmpty() || path == QLatin1String("/"))
        return QStringLiteral("home");
    // Plain items come before groups, and the first match in list order wins, not the longest
    // route. The "/" route is skipped because "home" was settled above.
    for (const NavItem &item : items) {
        if (item.isGroup() || item.route == QLatin1String("/"))
            continue;
        if (pathMatches(item.route, path))
            return item.id;
    }
    // The "team" group is passed over, so a path found only there keeps the current selection.
    for (const NavItem &item : items) {
        if (item.id == QLatin1String("team") || !item.isGroup())
            continue;
        for (const QString &route : groupRoutes(item))
            if (pathMatches(route, path))
                return std::nullopt;
    }
    return current;
}

void syncNavGroupExpansion(const std::vector<NavItem> &items, const QString &oldPath, const QString &newPath,
                           QSet<QString> &expanded)
{
    for (const NavItem &item : items) {
        if (item.id == QLatin1String("team") || !item.isGroup())
            continue;
        bool wasIn = false;
        bool isIn = false;
        for (const QString &route : groupRoutes(item)) {
            wasIn = wasIn || pathMatches(route, oldPath);
            isIn = isIn || pathMatches(route, newPath);
        }
        // Only a crossing of the group's border changes the set. Moving from one child's route to
        // another's has both flags true and leaves the group as it is.
        if (isIn && !wasIn)
            expanded.insert(item.id);
        else if (wasIn && !isIn)
            expanded.remove(item.id);
    }
}

std::optional<FooterModule> shareModule(const std::vector<NavItem> &items, const std::vector<FooterModule> &modules)
{
    // Both id and route must match; an "invite" item with another route does not hide the module.
    for (const NavItem &item : items)
        if (item.id == QLatin1String("invite") && item.route == QLatin1String("/invite"))
            return std::nullopt;
    for (const FooterModule &module : modules)
        if (module.kind == QLatin1String("shareZelm"))
            return module;
    return std::nullopt;
}

std::optional<std::int64_t> approvalCount(const AnyCodable &value)
{
    // The kind check keeps this branch to values stored as integers, whatever integer() yields for
    // other kinds. Unlike badgeCount(), there is no lower limit here.
    if (const auto integer = value.integer(); integer && value.kind() == AnyCodable::Kind::Integer)
        return integer;
    if (value.kind() == AnyCodable::Kind::Double)
        if (const auto number = value.doubleValue())
            return truncated(*number);
    return std::nullopt;
}

QString threadDisplayTitle(const SidebarThread &thread)
{
    if (!thread.title.isEmpty())
        return thread.title;
    return thread.isRecording.value_or(false) ? QStringLiteral("Recording") : QStringLiteral("New conversation");
}

std::optional<QString> threadOriginGlyph(const SidebarThread &thread)
{
    if (!thread.origin)
        return std::nullopt;
    for (const char *origin : {"slack", "telegram", "whatsapp"})
        if (*thread.origin == QLatin1String(origin))
            return *thread.origin;
    return std::nullopt;
}

QStringList threadTrailingGlyphs(const SidebarThread &thread)
{
    QStringList glyphs;
    if (const auto origin = threadOriginGlyph(thread))
        glyphs << *origin;
    // A thread that is both a task and a recording shows only the task glyph.
    if (thread.isTask.value_or(false))
        glyphs << QStringLiteral("checkmark-square-02");
    else if (thread.isRecording.value_or(false))
        glyphs << QStringLiteral("mic-01");
    return glyphs;
}

bool isRenderableThread(const SidebarThread &thread)
{
    // Compares the stored title, not the displayed one: a thread with an empty title shows a
    // fallback text but is still listed.
    return thread.title != QLatin1String("New conversation");
}

bool isThreadSelected(const SidebarThread &thread, const QString &currentPath)
{
    const QLatin1String prefix("/assistant/");
    // The equal lengths rule out longer paths, so id "a" is not selected by "/assistant/ab" or
    // "/assistant/a/x".
    return currentPath.size() == prefix.size() + thread._id.size() && currentPath.startsWith(prefix)
           && QStringView(currentPath).mid(prefix.size()) == thread._id;
}

bool isThreadPathOpen(const QString &threadId, const QString &currentPath)
{
    // An empty id would make the page "/assistant/", which is no thread's page.
    if (threadId.isEmpty())
        return false;
    const QString page = QStringLiteral("/assistant/") + threadId;
    const QString path = TeamNavRouting::pathWithoutQuery(currentPath);
    return path == page || path.startsWith(page + QLatin1Char('/'));
}

bool isInAppPath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    if (path.size() > 1 && (path.at(1) == QLatin1Char('/') || path.at(1) == QLatin1Char('\\')))
        return false;
    // The whole path is scanned, so a backslash or control character is refused at any position.
    for (const QChar c : path)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('\\'))
            return false;
    return true;
}

bool isDocumentEditorPath(const QString &path)
{
    return path.startsWith(QLatin1String("/content/document/"));
}

std::optional<bool> collapseForPathChange(const QString &oldPath, const QString &newPath)
{
    // The new path is tested first, so going from one document to another stays collapsed.
    if (isDocumentEditorPath(newPath))
        return true;
    if (isDocumentEditorPath(oldPath))
        return false;
    return std::nullopt;
}

} // namespace zelm::sidebar::NavRules
