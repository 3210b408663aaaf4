// The sidebar's path rules and row rules, as tables.
#include "sidebar/NavRules.h"
#include "sidebar/TeamNavRouting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelm::sidebar {
namespace {

using namespace TeamNavRouting;

// Checks the pure functions that decide, from a path and the configured items, which row is lit,
// which groups are open, what a badge shows and whether a route may be opened. Inputs are mostly
// tables of paths with the expected answer, and small builders make the items. A rule that returns
// throughout is that paths match by whole components, so a route that merely shares its first
// letters does not count.
std::optional<QString> none() { return std::nullopt; }
std::optional<QString> some(const char *s) { return QString::fromLatin1(s); }

TEST(TeamNavRouting, PathRules)
{
    struct Case {
        const char *path;
        const char *withoutQuery;
        bool teamPath;
    };
    // The results fit a split at "?" that drops empty pieces and takes the first: "?tab=x" leaves
    // "tab=x". A lone "?" leaves no piece, and the input comes back unchanged. For team paths,
    // bare "/team" counts but bare "/square" does not; that prefix needs its slash.
    const Case cases[] = {
        {"/messages?channel=abc", "/messages", false},
        {"/messages", "/messages", false},
        {"?tab=x", "tab=x", false},
        {"?", "?", false},
        {"", "", false},
        {"/team", "/team", true},
        {"/team/", "/team/", true},
        {"/square", "/square", false},
        {"/teams", "/teams", false},
        {"/square/", "/square/", true},
        {"/team/abc?x=1", "/team/abc", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(pathWithoutQuery(QString::fromLatin1(c.path)), QString::fromLatin1(c.withoutQuery));
        // The path goes in with its query still on it, which does not disturb the test.
        EXPECT_EQ(isTeamPath(QString::fromLatin1(c.path)), c.teamPath);
    }
}

TEST(TeamNavRouting, ActiveSquareAndBase)
{
    EXPECT_EQ(activeSquareId(QStringLiteral("/team/abc/settings"), none()), some("abc"));
    EXPECT_EQ(activeSquareId(QStringLiteral("/square/xyz"), none()), some("xyz"));
    // Empty components are skipped, so a doubled slash does not yield an empty id.
    EXPECT_EQ(activeSquareId(QStringLiteral("/team//abc"), none()), some("abc"));
    // The fallback is used when the path names no team, and also when it is no team path at all,
    // as with "/teams/abc".
    EXPECT_EQ(activeSquareId(QStringLiteral("/team/"), some("first")), some("first"));
    EXPECT_EQ(activeSquareId(QStringLiteral("/team/"), none()), none());
    EXPECT_EQ(activeSquareId(QStringLiteral("/teams/abc"), some("fb")), some("fb"));
    // The query is the caller's to cut.
    EXPECT_EQ(activeSquareId(QStringLiteral("/team/abc?x=1"), none()), some("abc?x=1"));
    // Without a team the base is the bare team route, which leaves child links unchanged when they
    // are rebased onto it.
    EXPECT_EQ(baseHref(none()), QStringLiteral("/team"));
    EXPECT_EQ(baseHref(some("abc")), QStringLiteral("/team/abc"));
}

TEST(TeamNavRouting, RebasedHrefsKeepTheSlashBoundary)
{
    struct Case {
        const char *child;
        const char *teamRoute;
        const char *base;
        const char *href;
    };
    // The team route is cut from the front and the rest is put behind the base: "/team/members"
    // loses "/team" and "/members" follows "/team/abc". A child outside the team route is returned
    // as it is, and a slash at the end of the team route makes no difference.
    const Case cases[] = {
        {"/team/members", "/team", "/team/abc", "/team/abc/members"},
        {"/team", "/team", "/team/abc", "/team/abc"},
        {"/settings", "/team", "/team/abc", "/settings"},
        // Another page that merely starts with the team route's letters.
        {"/teamwork", "/team", "/team/abc", "/teamwork"},
        {"/team/members", "/team/", "/team/abc", "/team/abc/members"},
        {"/team/members", "/team", "/team", "/team/members"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.child);
        EXPECT_EQ(rebasedChildHref(QString::fromLatin1(c.child), QString::fromLatin1(c.teamRoute),
                                   QString::fromLatin1(c.base)),
                  QString::fromLatin1(c.href));
    }
}

TEST(TeamNavRouting, HrefMatchingAndLongestActive)
{
    const QString href = QStringLiteral("/team/abc");
    // A link spelled with /team/ also matches the /square/ form of the same team, at the page
    // itself and below it.
    for (const char *path : {"/team/abc", "/team/abc/x", "/square/abc", "/square/abc/x"})
        EXPECT_TRUE(pathMatches(href, QString::fromLatin1(path))) << path;
    // The first path shares letters but not the component; the second is the parent, which a link
    // does not match.
    for (const char *path : {"/team/abcd", "/team"})
        EXPECT_FALSE(pathMatches(href, QString::fromLatin1(path))) << path;
    // Both links match this path, and the longer one wins, so a parent page is not lit together
    // with its child.
    EXPECT_EQ(activeHref({QStringLiteral("/team/abc"), QStringLiteral("/team/abc/settings")},
                         QStringLiteral("/team/abc/settings/members")),
              some("/team/abc/settings"));
    // "/a" matches as well but is shorter. The winner stands first here and last in the pair
    // above, so position does not decide.
    EXPECT_EQ(activeHref({QStringLiteral("/a/x"), QStringLiteral("/a/y"), QStringLiteral("/a")}, QStringLiteral("/a/x")),
              some("/a/x"));
    EXPECT_EQ(activeHref({}, QStringLiteral("/x")), none());
    EXPECT_EQ(activeHref({QStringLiteral("/library"), QStringLiteral("/library/shared")},
                         QStringLiteral("/library/shared/x")),
              some("/library/shared"));
}

// The optional fields stay empty, so the item has no children and is a plain row.
NavItem plain(const char *id, const char *route)
{
    return NavItem{QString::fromLatin1(id), QString::fromLatin1(id), QStringLiteral("house"), QString::fromLatin1(route),
                   std::nullopt, std::nullopt, std::nullopt};
}

// Children are taken by value and moved in. An empty vector is still set, which is how a test gets
// children that are present but empty.
NavItem group(const char *id, const char *route, std::vector<NavChild> children)
{
    NavItem item = plain(id, route);
    item.children = std::move(children);
    return item;
}

NavChild child(const char *id, const char *route, std::optional<double> badge = std::nullopt,
               std::optional<QString> variant = std::nullopt)
{
    return NavChild{QString::fromLatin1(id), QString::fromLatin1(id), QStringLiteral("x"), QString::fromLatin1(route),
                    badge, variant};
}

TEST(NavRules, SelectionFollowsThePath)
{
    const std::vector<NavItem> items{plain("assistant", "/assistant"), plain("empty", "/e"),
                                     group("library", "/library", {child("shared", "/library/shared")})};
    struct Case {
        const char *path;
        std::optional<QString> before;
        std::optional<QString> after;
    };
    // The start page gives "home" although no item has that id, and an empty path counts as the
    // start page. A plain item is selected on its route and below. Inside a group the selection is
    // cleared, since the group shows its own active row. A path that nobody claims keeps the
    // earlier selection.
    const Case cases[] = {
        {"/", some("assistant"), some("home")},
        {"", none(), some("home")},
        {"/?tab=x", none(), some("home")},
        {"/assistant/abc?x=1", none(), some("assistant")},
        {"/library", some("assistant"), none()},
        {"/library/shared/doc", some("assistant"), none()},
        {"/elsewhere", some("assistant"), some("assistant")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(NavRules::selectionForPath(items, QString::fromLatin1(c.path), c.before), c.after);
    }
    // A route that only shares letters does not hold the path.
    EXPECT_EQ(NavRules::selectionForPath({plain("ab", "/assistant/ab")}, QStringLiteral("/assistant/abc"), none()),
              none());
    // Children present but empty make a plain row.
    NavItem emptyChildren = group("x", "/x", {});
    EXPECT_FALSE(emptyChildren.isGroup());
    EXPECT_EQ(NavRules::selectionForPath({emptyChildren}, QStringLiteral("/x/1"), none()), some("x"));
}

TEST(NavRules, GroupsOpenOnEnteringAndCloseOnLeaving)
{
    const std::vector<NavItem> items{group("library", "/library", {child("shared", "/library/shared")}),
                                     group("team", "/team", {child("members", "/team/members")})};
    // The set is read and changed in place, so each call below starts from the state the last one
    // left.
    QSet<QString> open;
    // Entering is judged from the two paths: the old one is outside the group's routes and the new
    // one inside, so the id is added.
    NavRules::syncNavGroupExpansion(items, QStringLiteral("/home"), QStringLiteral("/library/shared"), open);
    EXPECT_TRUE(open.contains(QStringLiteral("library")));
    // The team item is the team group's, not a configured group.
    NavRules::syncNavGroupExpansion(items, QStringLiteral("/home"), QStringLiteral("/team/members"), open);
    EXPECT_FALSE(open.contains(QStringLiteral("team")));
    // Closed by hand, moving inside keeps it closed.
    open.remove(QStringLiteral("library"));
    NavRules::syncNavGroupExpansion(items, QStringLiteral("/library/shared"), QStringLiteral("/library"), open);
    EXPECT_FALSE(open.contains(QStringLiteral("library")));
    // Put back by hand, so that leaving has something to remove.
    open.insert(QStringLiteral("library"));
    NavRules::syncNavGroupExpansion(items, QStringLiteral("/library"), QStringLiteral("/messages"), open);
    EXPECT_FALSE(open.contains(QStringLiteral("library")));
}

TEST(NavRules, BadgesAreFiniteWholeCounts)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> count;
        std::optional<std::int64_t> shown;
    };
    // The fraction is cut off before the test for zero: 2.9 shows 2, while 0.9 becomes 0 and shows
    // nothing. 1e300 is finite but does not fit a 64-bit integer, so it shows nothing either.
    const Case cases[] = {{std::nullopt, std::nullopt}, {0, std::nullopt},   {-3, std::nullopt}, {0.9, std::nullopt},
                          {1, 1},                       {150, 150},          {2.9, 2},           {inf, std::nullopt},
                          {std::nan(""), std::nullopt}, {1e300, std::nullopt}};
    for (const Case &c : cases)
        EXPECT_EQ(NavRules::badgeCount(c.count), c.shown);

    // A child without a badge adds nothing, so the sum is 2 + 3 = 5. The destructive variant of
    // one child carries over to the group.
    const NavRules::GroupBadge badge = NavRules::groupBadge(
        {child("a", "/a", 2, QStringLiteral("destructive")), child("b", "/b"), child("c", "/c", 3)});
    EXPECT_EQ(badge.count, 5);
    EXPECT_EQ(badge.variant, some("destructive"));
    // Each count fits a 64-bit integer, whose limit is about 9.22e18, but the sum of 1.8e19 does
    // not. The group then shows no badge instead of an overflowed number.
    EXPECT_EQ(NavRules::groupBadge({child("a", "/a", 9e18), child("b", "/b", 9e18)}).count, std::nullopt);
    EXPECT_TRUE(NavRules::isDestructiveBadge(some("destructive")));
    EXPECT_FALSE(NavRules::isDestructiveBadge(some("Destructive")));
}

TEST(NavRules, ApprovalCountReadsOnlyFiniteNumbers)
{
    EXPECT_EQ(NavRules::approvalCount(AnyCodable(std::int64_t(3))), 3);
    EXPECT_EQ(NavRules::approvalCount(AnyCodable(3.9)), 3);
    // The fraction is cut towards zero, and negative values are kept here, unlike in badgeCount.
    EXPECT_EQ(NavRules::approvalCount(AnyCodable(-1.5)), -1);
    EXPECT_EQ(NavRules::approvalCount(AnyCodable(std::string("3"))), std::nullopt);
    EXPECT_EQ(NavRules::approvalCount(AnyCodable()), std::nullopt);
    // A boolean is not taken as 1, just as the string "3" is not parsed.
    EXPECT_EQ(NavRules::approvalCount(AnyCodable(true)), std::nullopt);
    EXPECT_EQ(NavRules::approvalCount(AnyCodable(std::numeric_limits<double>::infinity())), std::nullopt);
    EXPECT_EQ(NavRules::approvalCount(AnyCodable(std::nan(""))), std::nullopt);
    // Finite, but above the 64-bit limit, so it is refused before a conversion that would be
    // undefined in C++.
    EXPECT_EQ(NavRules::approvalCount(AnyCodable(1e19)), std::nullopt);
}

TEST(NavRules, IconsRoutesAndShareModule)
{
    EXPECT_EQ(NavRules::navItemIcon(QStringLiteral("house")), QStringLiteral("home-01"));
    EXPECT_EQ(NavRules::navItemIcon(QStringLiteral("clockCounterClockwise")), QStringLiteral("transaction-history"));
    // Names are compared with their case, and an unknown or empty one gets the circle.
    EXPECT_EQ(NavRules::navItemIcon(QStringLiteral("House")), QStringLiteral("circle"));
    EXPECT_EQ(NavRules::navItemIcon(QString()), QStringLiteral("circle"));

    const std::vector<NavItem> items{plain("a", "/a"), group("g", "/g", {child("kid", "/g/kid")})};
    EXPECT_EQ(NavRules::navRoute(items, QStringLiteral("a")), some("/a"));
    // Just the top-level items are searched, so a child's id finds no route.
    EXPECT_EQ(NavRules::navRoute(items, QStringLiteral("kid")), none());
    // The group's own route comes first, then its children's. A plain item gives a list of one.
    EXPECT_EQ(NavRules::groupRoutes(items[1]), (QStringList{QStringLiteral("/g"), QStringLiteral("/g/kid")}));
    EXPECT_EQ(NavRules::groupRoutes(items[0]), QStringList{QStringLiteral("/a")});

    const FooterModule share{QStringLiteral("shareZelm"), QStringLiteral("Share"), QStringLiteral("/invite"),
                             QStringLiteral("row"), std::nullopt, std::nullopt, std::nullopt};
    FooterModule second = share;
    second.title = QStringLiteral("Second");
    const FooterModule other{QStringLiteral("other"), QStringLiteral("O"), QStringLiteral("/o"), QStringLiteral("row"),
                             std::nullopt, std::nullopt, std::nullopt};
    // Modules of another kind are passed over, and the first share module wins over the second.
    EXPECT_EQ(NavRules::shareModule(items, {other, share, second}), share);
    // The module is dropped when a navigation item already has its route, which would show the
    // same link twice. The routes must be equal; "/invite/x" does not hide it.
    EXPECT_EQ(NavRules::shareModule({plain("invite", "/invite")}, {share}), std::nullopt);
    EXPECT_EQ(NavRules::shareModule({plain("invite", "/invite/x")}, {share}), share);
}

TEST(NavRules, ThreadRows)
{
    SidebarThread thread{QStringLiteral("abc"), QString(), std::nullopt, std::nullopt, std::nullopt, true, std::nullopt};
    EXPECT_EQ(NavRules::threadDisplayTitle(thread), QStringLiteral("Recording"));
    thread.isRecording = false;
    EXPECT_EQ(NavRules::threadDisplayTitle(thread), QStringLiteral("New conversation"));
    thread.title = QStringLiteral("  ");
    // Just an empty title is replaced. One made of blanks is shown unchanged.
    EXPECT_EQ(NavRules::threadDisplayTitle(thread), QStringLiteral("  "));

    thread.origin = QStringLiteral("telegram");
    thread.isTask = true;
    thread.isRecording = true;
    // The origin's glyph comes before the task's, and a recording adds none.
    EXPECT_EQ(NavRules::threadTrailingGlyphs(thread),
              (QStringList{QStringLiteral("telegram"), QStringLiteral("checkmark-square-02")}));
    thread.origin = QStringLiteral("Slack");
    EXPECT_EQ(NavRules::threadOriginGlyph(thread), none());

    EXPECT_TRUE(NavRules::isThreadSelected(thread, QStringLiteral("/assistant/abc")));
    // The selected row is found by comparing the full path, so the query must be cut before the
    // call. The delete check below cuts it itself and also counts pages beneath the thread.
    EXPECT_FALSE(NavRules::isThreadSelected(thread, QStringLiteral("/assistant/abc?x=1")));
    EXPECT_FALSE(NavRules::isThreadSelected(thread, QStringLiteral("/")));

    // The delete check compares whole components.
    struct Case {
        const char *path;
        bool open;
    };
    const Case cases[] = {{"/assistant/abc", true},     {"/assistant/abc?x=1", true}, {"/assistant/abc/files", true},
                          {"/assistant/abcdef", false}, {"/assistant", false},        {"/", false}};
    for (const Case &c : cases)
        EXPECT_EQ(NavRules::isThreadPathOpen(QStringLiteral("abc"), QString::fromLatin1(c.path)), c.open) << c.path;
    // Joined to the prefix, an empty id would equal this very path, so it is refused.
    EXPECT_FALSE(NavRules::isThreadPathOpen(QString(), QStringLiteral("/assistant/")));
}

} // namespace
} // namespace zelm::sidebar

namespace zelm::sidebar {
namespace {

TEST(NavRules, TheDocumentEditorTakesTheWholeWindow)
{
    struct Case {
        const char *from;
        const char *to;
        // True collapses the sidebar, false opens it again, and no value leaves it as the user has
        // it.
        std::optional<bool> collapsed;
    };
    // Moving from one document to another still answers true. "/content/documents" is a different
    // page that shares the editor's letters, so it changes nothing.
    const Case cases[] = {
        {"/messages", "/content/document/d1", true},
        {"/content/document/d1", "/messages", false},
        {"/content/document/d1", "/content/document/d2", true},
        {"/messages", "/assistant/x", std::nullopt},
        {"/", "/content/documents", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NavRules::collapseForPathChange(QString::fromLatin1(c.from), QString::fromLatin1(c.to)), c.collapsed)
            << c.from << " -> " << c.to;
}

} // namespace
} // namespace zelm::sidebar

namespace zelm::sidebar {
namespace {

TEST(NavRules, OnlyPathsOfTheWebAppOpen)
{
    struct Case {
        const char *path;
        bool opens;
    };
    // A path opens when it starts with a single slash. A second slash or a backslash after it
    // would make a browser read a host name. A line break is refused as well, because browsers
    // drop it from a URL, and what remains may differ from the path that was checked.
    const Case cases[] = {
        {"/", true},          {"/tasks", true},          {"/invite?x=1", true}, {"//evil.example/x", false},
        {"/\\evil.example", false}, {"https://evil.example", false}, {"tasks", false},   {"", false},
        {"/a\nb", false},     {"javascript:alert(1)", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NavRules::isInAppPath(QString::fromLatin1(c.path)), c.opens) << c.path;
}

} // namespace
} // namespace zelm::sidebar
