/*
 * Works out which team a path belongs to, which links the team rows carry and which of them is
 * current, with plain string rules and no state. A query stays part of whatever component it
 * follows, so it has to be cut off before the other functions see the path. The id found in the
 * path feeds the base link, and configured child routes are then moved under that base.
 */
#include "sidebar/TeamNavRouting.h"

namespace zelm::sidebar::TeamNavRouting {

QString pathWithoutQuery(const QString &path)
{
    const qsizetype mark = path.indexOf(QLatin1Char('?'));
    if (mark < 0)
        return path;
    if (mark > 0)
        return path.left(mark);
    // A leading "?" splits off an empty piece, which is dropped: the rest
    // is the one piece left ("?" alone leaves nothing and stays as it is).
    const QString rest = path.mid(1);
    return rest.isEmpty() ? path : rest;
}

bool isTeamPath(const QString &path)
{
    return path == QLatin1String("/team") || path.startsWith(QLatin1String("/team/"))
           || path.startsWith(QLatin1String("/square/"));
}

// Empty components are skipped, so "/team//42/files" gives "42", while "/team/" alone gives the
// fallback.
std::optional<QString> activeSquareId(const QString &path, const std::optional<QString> &fallback)
{
    for (const QLatin1String prefix : {QLatin1String("/team/"), QLatin1String("/square/")}) {
        if (!path.startsWith(prefix))
            continue;
        const QStringList pieces = path.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!pieces.isEmpty())
            return pieces.first();
    }
    return fallback;
}

QString baseHref(const std::optional<QString> &activeSquareId)
{
    return activeSquareId ? QStringLiteral("/team/") + *activeSquareId : QStringLiteral("/team");
}

// A route ending in "/" matches only at or below that slash: "/team/" does not match "/team".
bool routeMatches(const QString &route, const QString &path)
{
    if (path == route)
        return true;
    if (route.endsWith(QLatin1Char('/')))
        return path.startsWith(route);
    return path.startsWith(route + QLatin1Char('/'));
}

QString rebasedChildHref(const QString &childRoute, const QString &configTeamRoute, const QString &activeBaseHref)
{
    if (configTeamRoute.isEmpty() || !childRoute.startsWith(configTeamRoute))
        return childRoute;
    QString rest = childRoute.mid(configTeamRoute.size());
    // "/teamwork" under "/team" is another page, not a child.
    if (!rest.isEmpty() && !rest.startsWith(QLatin1Char('/')) && !configTeamRoute.endsWith(QLatin1Char('/')))
        return childRoute;
    // Puts back the slash that a team route like "/team/" took with it: "/team/files" leaves
    // "files", which becomes "/files" and, under "/team/42", "/team/42/files".
    if (configTeamRoute.endsWith(QLatin1Char('/')) && !rest.isEmpty())
        rest.prepend(QLatin1Char('/'));
    if (activeBaseHref.endsWith(QLatin1Char('/')) && rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    return activeBaseHref + rest;
}

bool pathMatches(const QString &href, const QString &path)
{
    const auto matches = [&path](const QString &candidate) {
        return path == candidate || path.startsWith(candidate + QLatin1Char('/'));
    };
    if (matches(href))
        return true;
    QString square = href;
    square.replace(QLatin1String("/team/"), QLatin1String("/square/"));
    return square != href && matches(square);
}

// For "/team/42/files", both "/team" and "/team/42" match and the longer one wins, so a parent
// link is not marked in place of its child.
std::optional<QString> activeHref(const QStringList &hrefs, const QString &path)
{
    std::optional<QString> best;
    for (const QString &href : hrefs) {
        if (!pathMatches(href, path))
            continue;
        if (!best || href.size() > best->size())
            best = href;
    }
    return best;
}

} // namespace zelm::sidebar::TeamNavRouting
