#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace zelm::sidebar {

// Path rules of the team rows and configured groups: pure functions on web
// application paths.
namespace TeamNavRouting {

// The part before the first "?" (an empty piece is dropped, so "?x" gives
// "x" and "?" stays "?").
QString pathWithoutQuery(const QString &path);
// "/team", "/team/..." or "/square/...".
bool isTeamPath(const QString &path);
// The first non-empty component after "/team/" or "/square/"; else the fallback.
std::optional<QString> activeSquareId(const QString &path, const std::optional<QString> &fallback);
// "/team/<id>", or "/team" without a team.
QString baseHref(const std::optional<QString> &activeSquareId);
// A child route under the team route, moved under the active team's base.
// The rest of the route is only joined at a "/" boundary, so "/teamwork" is
// not taken for a child of "/team".
QString rebasedChildHref(const QString &childRoute, const QString &configTeamRoute, const QString &activeBaseHref);
// The path is the href or lies below it (whole components), also with
// "/team/" written "/square/".
bool pathMatches(const QString &href, const QString &path);
// The longest matching href; the first of equal length.
std::optional<QString> activeHref(const QStringList &hrefs, const QString &path);
// The path equals the route or lies below it at a "/" boundary.
bool routeMatches(const QString &route, const QString &path);

} // namespace TeamNavRouting

} // namespace zelm::sidebar
