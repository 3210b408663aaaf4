/*
 * Holds the state behind the sidebar: live queries deliver the profile, approvals, teams, threads,
 * tasks and configuration, and the getters derive rows, labels and highlights from them. A result
 * passes through makeQuery, whose callback decodes and stores it before changed is emitted. A
 * click on a navigation row sets an optimistic path, renews the configuration if the team changed,
 * emits changed and then navigates; currentPathChanged later drops that path. Thread and task
 * actions run as detached coroutines that do not edit the lists, so their effect shows when a
 * query delivers again.
 */
#include "sidebar/SidebarModel.h"

#include "sidebar/NavRules.h"
#include "sidebar/SidebarDecoding.h"
#include "sidebar/SidebarThreadPrefs.h"
#include "sidebar/TeamNavRouting.h"

#include "backend/api/TasksMutationsSetTaskPinnedFromUIAnalyticsPlatform.h"
#include "backend/realtime/ConvexClient.h"
#include "core/Coro.h"
#include "core/ExceptionText.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/UserDefaults.h"


#include <QUrl>

namespace zelm::sidebar {

namespace {

const Logger logger("sidebar");

// These paths are also the keys by which query finds a running subscription.
const QString profilePath = QStringLiteral("users/users:getCurrentUser");
const QString approvalsPath = QStringLiteral("approvals/queries:getPendingApprovalsCount");
const QString teamsPath = QStringLiteral("squares/squares:listMySquares");
const QString recentsPath = QStringLiteral("assistant/queries:listThreadsPaginated");
const QString pinnedPath = QStringLiteral("assistant/queries:listPinnedThreads");
const QString pinnedTasksPath = QStringLiteral("tasks/queries:listPinnedTasks");
const QString configPath = QStringLiteral("sidebar/config:getSidebarConfig");

QString describe(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

SidebarModel::SidebarModel(Dependencies dependencies, SidebarThreadPrefs &prefs, Scheduler &scheduler,
                           QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_prefs(prefs), m_scheduler(scheduler)
{
    // The cached row gives the footer something to show until the first profile arrives and
    // applyProfile replaces it.
    if (m_deps.defaults)
        m_nimbetRow = NimbetRowState::loadCached(*m_deps.defaults);
    // Gives currentPathChanged a path to compare its first report with.
    m_lastPath = currentPath();
    // The preferences decide what pinnedShown and recentsShown return, so a change there counts as
    // a change of the model.
    connectGuarded(&m_prefs, &SidebarThreadPrefs::changed, this, logger, "SidebarModel::prefs", [this] { notify(); });
}

SidebarModel::~SidebarModel() = default;

void SidebarModel::notify()
{
    Q_EMIT changed();
}

QString SidebarModel::currentPath() const
{
    return m_deps.currentPath ? m_deps.currentPath() : QStringLiteral("/");
}

QString SidebarModel::cachedProfileImageUrl() const
{
    return m_deps.defaults ? m_deps.defaults->stringValue(SidebarCacheKeys::cachedProfileImageUrl, QString())
                           : QString();
}

// Wraps the callback of a query so that one unreadable result cannot end it. Callbacks must decode
// first and assign afterwards: a throwing decode then leaves the old state whole.
std::unique_ptr<SidebarLiveQuery> SidebarModel::makeQuery(const QString &path, std::optional<AnyCodable::Object> args,
                                                          std::function<void(const AnyCodable &)> onValue)
{
    auto deliver = [this, path, onValue = std::move(onValue)](const AnyCodable &value) {
        try {
            onValue(value);
        } catch (const std::exception &e) {
            // The lists keep what they had; the next result may read.
            logger.warning(QStringLiteral("unreadable result of %1: %2").arg(path, describe(e)));
            // Nothing was stored, so changed is not emitted.
            return;
        }
        notify();
    };
    return std::make_unique<SidebarLiveQuery>(path, std::move(args), m_deps.client, std::move(deliver), m_scheduler);
}

// Brings the path-dependent state up to date before opening the queries, since the path may have
// moved while they were stopped. Calling it again replaces the running queries.
void SidebarModel::startSubscriptions()
{
    m_lastPath = currentPath();
    m_selection = NavRules::selectionForPath(m_navItems, m_lastPath, m_selection);
    m_teamSubnavExpanded = isOnTeamPath();

    m_profileQuery = makeQuery(profilePath, std::nullopt,
                               [this](const AnyCodable &value) { applyProfile(CurrentUserProfile::decode(value)); });
    m_approvalQuery = makeQuery(approvalsPath, std::nullopt, [this](const AnyCodable &value) { applyApprovals(value); });
    m_teamsQuery = makeQuery(teamsPath, std::nullopt, [this](const AnyCodable &value) {
        // The first team in this list is the fallback for the active team, so a new list can
        // change the team the configuration was asked for.
        m_teamSquares = SidebarSquare::decodeList(value);
        renewConfigIfTeamChanged();
    });
    // A null cursor asks for the first page, so the recents are drawn from at most 50 threads
    // before recentsShown filters and cuts them.
    AnyCodable::Object pagination{{"numItems", AnyCodable(std::int64_t(50))}, {"cursor", AnyCodable::null}};
    AnyCodable::Object recentsArgs{{"paginationOpts", AnyCodable(std::move(pagination))},
                                   {"includeTaskThreads", AnyCodable(true)}};
    m_recentsQuery = makeQuery(recentsPath, std::move(recentsArgs), [this](const AnyCodable &value) {
        std::optional<SidebarThreadsPage> page = SidebarThreadsPage::decode(value);
        // A result without a page empties the list, unlike an unreadable one, which throws and
        // keeps it.
        m_recentThreads = page ? std::move(page->page) : std::vector<SidebarThread>{};
    });
    m_pinnedQuery = makeQuery(pinnedPath, AnyCodable::Object{{"includeTaskThreads", AnyCodable(true)}},
                              [this](const AnyCodable &value) {
                                  m_pinnedThreads = SidebarThread::decodeList(value);
                                  // Counts replacements of the pinned threads or pinned tasks, and
                                  // rises even when the new list equals the old one.
                                  ++m_pinnedRevision;
                              });
    m_pinnedTasksQuery = makeQuery(pinnedTasksPath, std::nullopt,
                                   [this](const AnyCodable &value) {
                                       m_pinnedTasks = PinnedTask::decodeList(value);
                                       ++m_pinnedRevision;
                                   });
    // Comes last: as long as m_configQuery is null, renewConfigIfTeamChanged does nothing, so the
    // configuration is first opened here.
    subscribeSidebarConfig();
    notify();
}

// Ends the queries and their retries but keeps the values last delivered, so the getters go on
// answering from them. With m_configQuery null, a later path change does not open a configuration
// query again.
void SidebarModel::stopSubscriptions()
{
    m_profileQuery.reset();
    m_approvalQuery.reset();
    m_teamsQuery.reset();
    m_recentsQuery.reset();
    m_pinnedQuery.reset();
    m_pinnedTasksQuery.reset();
    m_configQuery.reset();
}

// The pointer is good until that query is stopped or replaced; the configuration query is replaced
// whenever the active team changes.
const SidebarLiveQuery *SidebarModel::query(const QString &udfPath) const
{
    for (const auto *q : {&m_profileQuery, &m_approvalQuery, &m_teamsQuery, &m_recentsQuery, &m_pinnedQuery,
                          &m_pinnedTasksQuery, &m_configQuery})
        if (*q && (*q)->udfPath() == udfPath)
            return q->get();
    return nullptr;
}

void SidebarModel::subscribeSidebarConfig()
{
    // Dropped before the new one opens, so a late result for the former team cannot be applied.
    m_configQuery.reset();
    // Remembers which team this query was opened for; renewConfigIfTeamChanged compares against
    // it.
    m_configTeamId = activeTeamSquareId();
    AnyCodable::Object args{{"supportsNestedNavGroups", AnyCodable(true)}};
    // Without an active team the argument is left out altogether rather than sent as null.
    if (m_configTeamId)
        args.emplace("activeTeamId", AnyCodable(m_configTeamId->toStdString()));
    m_configQuery = makeQuery(configPath, std::move(args),
                              [this](const AnyCodable &value) { applyConfig(SidebarConfig::decode(value)); });
}

void SidebarModel::renewConfigIfTeamChanged()
{
    // The active team follows the optimistic path, so the configuration can switch at the click,
    // before the web app reports its new path. An unchanged team keeps the running query.
    if (m_configQuery && activeTeamSquareId() != m_configTeamId)
        subscribeSidebarConfig();
}

void SidebarModel::applyProfile(const std::optional<CurrentUserProfile> &profile)
{
    const QString url = profile ? profile->profileImageUrl.value_or(QString()) : QString();
    // An empty address counts as no picture, so the getters need not tell the two apart.
    m_profileImageUrl = url.isEmpty() ? std::nullopt : std::optional<QString>(url);
    if (m_deps.defaults) {
        // A profile without a picture must clear the cached address, or resolvedAvatarUrl would go
        // on falling back to the old picture. The cache is written for this only if it still holds
        // something.
        if (!url.isEmpty())
            m_deps.defaults->set(SidebarCacheKeys::cachedProfileImageUrl, url);
        else if (!cachedProfileImageUrl().isEmpty())
            m_deps.defaults->set(SidebarCacheKeys::cachedProfileImageUrl, QString());
    }
    m_firstName = profile ? profile->firstName : std::nullopt;
    m_lastName = profile ? profile->lastName : std::nullopt;
    m_email = profile ? profile->email : std::nullopt;
    m_nimbetRow = NimbetRowState::from(profile);
    // Saved on every profile, including a missing one, so the next start begins with the row shown
    // last.
    if (m_deps.defaults)
        NimbetRowState::saveCached(*m_deps.defaults, m_nimbetRow);
}

void SidebarModel::applyApprovals(const AnyCodable &value)
{
    // A value from which no count can be read leaves the last count standing.
    if (const auto count = NavRules::approvalCount(value))
        m_approvalCount = *count;
}

void SidebarModel::applyConfig(const SidebarConfig &config)
{
    m_footerModules = config.footerModules;
    // An empty navigation list keeps the present items, so the sidebar does not go blank. The
    // footer modules have already been taken over by then, even if they are empty.
    if (config.navItems.empty())
        return;
    m_navItems = config.navItems;
    NavRules::syncNavGroupExpansion(m_navItems, QString(), TeamNavRouting::pathWithoutQuery(currentPath()), m_expanded);
}

// Sets both lists directly, without a query, and so has to raise the revision and emit changed
// itself.
void SidebarModel::applyThreads(std::vector<SidebarThread> recent, std::vector<SidebarThread> pinned)
{
    m_recentThreads = std::move(recent);
    m_pinnedThreads = std::move(pinned);
    ++m_pinnedRevision;
    notify();
}

void SidebarModel::currentPathChanged()
{
    const QString next = currentPath();
    // A repeated report of the same path ends here and leaves the selection, the expansion and the
    // optimistic path as they are.
    if (next == m_lastPath)
        return;
    const QString old = std::exchange(m_lastPath, next);
    // Has to happen before renewConfigIfTeamChanged below, because effectivePath prefers the
    // optimistic path and would still yield the team of the click.
    m_optimisticPath.reset();
    m_selection = NavRules::selectionForPath(m_navItems, next, m_selection);
    // Changes only on entering or leaving the team pages. Moving from one team page to another
    // keeps a subnav that the user has closed closed.
    if (TeamNavRouting::isTeamPath(old) != TeamNavRouting::isTeamPath(next))
        m_teamSubnavExpanded = TeamNavRouting::isTeamPath(next);
    NavRules::syncNavGroupExpansion(m_navItems, TeamNavRouting::pathWithoutQuery(old),
                                    TeamNavRouting::pathWithoutQuery(next), m_expanded);
    renewConfigIfTeamChanged();
    notify();
}

void SidebarModel::clearThreadActionError()
{
    // Without an error there is nothing to clear, and no signal is sent.
    if (!m_threadActionError)
        return;
    m_threadActionError.reset();
    Q_EMIT threadActionErrorChanged(m_threadActionError);
}

// The path that highlights and the active team go by: the clicked one while a navigation is under
// way, otherwise the one reported by the web app.
QString SidebarModel::effectivePath() const
{
    return TeamNavRouting::pathWithoutQuery(m_optimisticPath.value_or(currentPath()));
}

std::optional<QString> SidebarModel::activeTeamSquareId() const
{
    // With no teams listed there is no fallback, and the path alone has to settle the team.
    std::optional<QString> fallback;
    if (!m_teamSquares.empty())
        fallback = m_teamSquares.front()._id;
    return TeamNavRouting::activeSquareId(effectivePath(), fallback);
}

std::optional<FooterModule> SidebarModel::shareModule() const
{
    return NavRules::shareModule(m_navItems, m_footerModules);
}

// Goes by what the footer can show, not by m_footerModules: a configured module that shareModule
// does not pick leaves this false.
bool SidebarModel::hasFooterModules() const
{
    return shareModule().has_value() || m_nimbetRow.has_value();
}

std::vector<SidebarThread> SidebarModel::pinnedShown() const
{
    std::vector<SidebarThread> shown;
    if (!m_prefs.showPinned())
        return shown;
    for (const SidebarThread &thread : m_pinnedThreads)
        if (NavRules::isRenderableThread(thread))
            shown.push_back(thread);
    return shown;
}

std::vector<PinnedTask> SidebarModel::pinnedTasksShown() const
{
    return m_prefs.showPinned() ? m_pinnedTasks : std::vector<PinnedTask>{};
}

std::vector<SidebarThread> SidebarModel::recentsShown() const
{
    std::vector<SidebarThread> shown;
    for (const SidebarThread &thread : m_recentThreads) {
        // Counts the threads accepted so far, not those looked at, so filtered threads do not use
        // up places. If the first 10 of 50 are filtered out, the rows start with the eleventh.
        if (shown.size() >= std::size_t(recentsLimit))
            break;
        if (m_prefs.passes(thread) && NavRules::isRenderableThread(thread))
            shown.push_back(thread);
    }
    return shown;
}

// Has to agree with pinnedShown and pinnedTasksShown: true exactly when one of them would return a
// row. It stops at the first hit instead of building the lists.
bool SidebarModel::showsPinnedSection() const
{
    if (!m_prefs.showPinned())
        return false;
    if (!m_pinnedTasks.empty())
        return true;
    for (const SidebarThread &thread : m_pinnedThreads)
        if (NavRules::isRenderableThread(thread))
            return true;
    return false;
}

bool SidebarModel::showsRecentsSection() const
{
    // Tests the list before filtering, so the section stays while the preferences hide every row
    // in it.
    return m_prefs.showRecents() && !m_recentThreads.empty();
}

// The pointer refers into m_navItems and is stale once applyConfig replaces the items, so it must
// not be kept.
const NavItem *SidebarModel::teamItem() const
{
    for (const NavItem &item : m_navItems)
        if (item.id == QLatin1String("team"))
            return &item;
    return nullptr;
}

QString SidebarModel::teamLabel() const
{
    const NavItem *item = teamItem();
    return item ? item->label : QStringLiteral("Team");
}

QString SidebarModel::teamNavBaseHref() const
{
    return TeamNavRouting::baseHref(activeTeamSquareId());
}

// The children are configured relative to the team item's own route; each is moved onto the base
// of the active team, so the same configuration serves whichever team is active. A missing team
// item or one without children gives no rows.
std::vector<TeamSubnavRow> SidebarModel::teamSubnavItems() const
{
    std::vector<TeamSubnavRow> rows;
    const NavItem *item = teamItem();
    if (!item || !item->isGroup())
        return rows;
    const QString base = teamNavBaseHref();
    for (const NavChild &child : *item->children)
        rows.push_back(
            TeamSubnavRow{child.id, child.label, TeamNavRouting::rebasedChildHref(child.route, item->route, base)});
    return rows;
}

// Compares the rebased links rather than the configured routes, since the path carries the active
// team.
std::optional<QString> SidebarModel::activeTeamSubnavHref() const
{
    QStringList hrefs;
    for (const TeamSubnavRow &row : teamSubnavItems())
        hrefs << row.href;
    return TeamNavRouting::activeHref(hrefs, effectivePath());
}

const SidebarSquare *SidebarModel::activeTeamSquare() const
{
    const std::optional<QString> id = activeTeamSquareId();
    if (!id)
        return nullptr;
    for (const SidebarSquare &square : m_teamSquares)
        if (square._id == *id)
            return &square;
    // The id may come from the path and name a team that is not in the list, so callers must
    // expect null even when there is an active id.
    return nullptr;
}

bool SidebarModel::isOnTeamPath() const
{
    return TeamNavRouting::isTeamPath(effectivePath());
}

bool SidebarModel::teamRowActive() const
{
    // Once a subnav link matches, it takes the highlight and the team row gives it up, so the two
    // are not lit together.
    const bool subnavActive = activeTeamSquareId().has_value() && activeTeamSubnavHref().has_value();
    return isOnTeamPath() && !subnavActive;
}

bool SidebarModel::teamShowsToggle() const
{
    return isOnTeamPath() && activeTeamSquareId().has_value();
}

std::optional<QString> SidebarModel::activeChildRoute(const NavItem &item) const
{
    QStringList routes;
    if (item.children)
        for (const NavChild &child : *item.children)
            routes << child.route;
    return TeamNavRouting::activeHref(routes, effectivePath());
}

// A collapsed group lights up for its active child, because the child's own row is hidden. Once
// the group is expanded, the child carries the highlight and the group does so only for its own
// route.
bool SidebarModel::isGroupActive(const NavItem &item) const
{
    return NavRules::pathMatches(item.route, effectivePath())
           || (activeChildRoute(item).has_value() && !isGroupExpanded(item.id));
}

// Takes the first source that yields text: the profile's names, the cached name, the email and at
// last a fixed word. One name is enough, so a missing last name gives the first name alone.
QString SidebarModel::userDisplayName() const
{
    QStringList parts;
    for (const auto *name : {&m_firstName, &m_lastName}) {
        const QString trimmed = trimSpaces(name->value_or(QString()));
        if (!trimmed.isEmpty())
            parts << trimmed;
    }
    if (!parts.isEmpty())
        return parts.join(QLatin1Char(' '));
    const std::optional<CachedIdentity> cached = m_deps.cachedIdentity ? m_deps.cachedIdentity() : std::nullopt;
    if (cached && cached->name) {
        // The cached name can have plus signs in place of spaces: "First+Last" becomes "First
        // Last".
        const QString name = trimSpaces(QString(*cached->name).replace(QLatin1Char('+'), QLatin1Char(' ')));
        if (!name.isEmpty())
            return name;
    }
    if (const auto mail = userEmail())
        return *mail;
    return QStringLiteral("Account");
}

std::optional<QString> SidebarModel::userEmail() const
{
    // An empty email counts as missing and falls through to the cached identity.
    if (m_email && !m_email->isEmpty())
        return m_email;
    const std::optional<CachedIdentity> cached = m_deps.cachedIdentity ? m_deps.cachedIdentity() : std::nullopt;
    if (cached && !cached->email.isEmpty())
        return cached->email;
    return std::nullopt;
}

// Follows the order of userDisplayName. A profile with just a first name gives one letter and does
// not fill the second from the cached name.
QString SidebarModel::userInitials() const
{
    QString initials;
    if (m_firstName && !m_firstName->isEmpty())
        initials += m_firstName->left(1);
    if (m_lastName && !m_lastName->isEmpty())
        initials += m_lastName->left(1);
    if (!initials.isEmpty())
        return initials.toUpper();
    const std::optional<CachedIdentity> cached = m_deps.cachedIdentity ? m_deps.cachedIdentity() : std::nullopt;
    if (cached && cached->name) {
        const QStringList words =
            QString(*cached->name).replace(QLatin1Char('+'), QLatin1Char(' ')).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The first and last words count: "jo+van+berg" gives "JB", while a single word gives one
        // letter.
        if (!words.isEmpty()) {
            initials = words.first().left(1);
            if (words.size() > 1)
                initials += words.last().left(1);
            return initials.toUpper();
        }
    }
    if (const auto mail = userEmail(); mail && !mail->isEmpty())
        return mail->left(1).toUpper();
    // A bullet, so the avatar circle is not empty when nothing is known about the user.
    return QString(QChar(0x2022));
}

std::optional<QString> SidebarModel::resolvedAvatarUrl() const
{
    QString text = m_profileImageUrl.value_or(QString());
    // Bridges the time until the profile arrives; applyProfile clears the cached address once a
    // profile without a picture comes in.
    if (text.isEmpty())
        text = cachedProfileImageUrl();
    if (text.isEmpty())
        return std::nullopt;
    // Strict mode rejects malformed text, which the default mode would try to correct.
    const QUrl url(text, QUrl::StrictMode);
    // Only over https: an avatar never goes out in clear or to a local file.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return text;
}

void SidebarModel::handleSelection(const QString &rowId)
{
    // This row is an action, not a place: it leaves the selection and the path alone and needs no
    // configured route.
    if (rowId == QLatin1String("action-search")) {
        if (m_deps.toggleQuickLaunch)
            m_deps.toggleQuickLaunch();
        return;
    }
    const std::optional<QString> route = NavRules::navRoute(m_navItems, rowId);
    if (!route || !acceptsRoute(*route))
        return;
    m_selection = rowId;
    // Set before the renewal and the signal, because both read the new state through
    // effectivePath. It holds the configured route, while navigate gets the path that inviteRoute
    // may have changed.
    m_optimisticPath = *route;
    const QString path = m_deps.inviteRoute ? m_deps.inviteRoute(*route) : *route;
    renewConfigIfTeamChanged();
    notify();
    // Comes last, so the sidebar already shows the new row whatever the navigation sets off.
    if (m_deps.navigate)
        m_deps.navigate(path);
}

// Checked before any state changes, so a refused route leaves selection and highlight untouched.
// The log line does not quote the route.
bool SidebarModel::acceptsRoute(const QString &route) const
{
    if (NavRules::isInAppPath(route))
        return true;
    logger.warning(QStringLiteral("a configured route that is no path of the web app was not opened"));
    return false;
}

// Works like handleSelection, but leaves m_selection as it is until currentPathChanged works it
// out again.
void SidebarModel::openGroup(const NavItem &item)
{
    if (!acceptsRoute(item.route))
        return;
    m_optimisticPath = item.route;
    const QString path = m_deps.inviteRoute ? m_deps.inviteRoute(item.route) : item.route;
    renewConfigIfTeamChanged();
    notify();
    if (m_deps.navigate)
        m_deps.navigate(path);
}

void SidebarModel::openChild(const NavChild &child)
{
    if (!acceptsRoute(child.route))
        return;
    m_optimisticPath = child.route;
    renewConfigIfTeamChanged();
    notify();
    if (m_deps.navigate)
        m_deps.navigate(child.route);
}

void SidebarModel::toggleGroup(const QString &id)
{
    // The result of remove tells whether the group was expanded; if it was not, the id is added
    // instead.
    if (!m_expanded.remove(id))
        m_expanded.insert(id);
    notify();
}

void SidebarModel::openTeamRow()
{
    // Taken before the optimistic path is set, since the base depends on the active team and that
    // in turn on the path.
    const QString href = teamNavBaseHref();
    if (!acceptsRoute(href))
        return;
    m_optimisticPath = href;
    renewConfigIfTeamChanged();
    notify();
    if (m_deps.navigate)
        m_deps.navigate(href);
}

void SidebarModel::openTeamSubnav(const QString &href)
{
    if (!acceptsRoute(href))
        return;
    m_optimisticPath = href;
    renewConfigIfTeamChanged();
    notify();
    if (m_deps.navigate)
        m_deps.navigate(href);
}

void SidebarModel::toggleTeamSubnav()
{
    m_teamSubnavExpanded = !m_teamSubnavExpanded;
    notify();
}

void SidebarModel::openThread(const SidebarThread &thread)
{
    // An empty title is passed as none, so the receiver can tell an untitled thread from a titled
    // one.
    if (m_deps.navigateToThread)
        m_deps.navigateToThread(thread._id, thread.title.isEmpty() ? std::nullopt : std::optional<QString>(thread.title));
}

void SidebarModel::openPinnedTask(const PinnedTask &task)
{
    // A task with a session opens as that session's thread; the others go to the web app by href,
    // as "/?taskId=<id>".
    if (task.agentSessionId) {
        if (m_deps.navigateToThread)
            m_deps.navigateToThread(*task.agentSessionId, task.title);
    } else if (m_deps.navigate) {
        m_deps.navigate(task.href());
    }
}

void SidebarModel::openFooterModule(const FooterModule &module)
{
    if (!acceptsRoute(module.route))
        return;
    // No optimistic path is set here, so the highlight moves only when the web app reports the new
    // path.
    if (m_deps.navigate)
        m_deps.navigate(m_deps.inviteRoute ? m_deps.inviteRoute(module.route) : module.route);
}

void SidebarModel::openApprovals()
{
    navigate(QStringLiteral("/approvals"));
}

void SidebarModel::navigate(const QString &path)
{
    if (m_deps.navigate)
        m_deps.navigate(path);
}

void SidebarModel::runThreadAction(Operation operation, const char *what)
{
    // The text is copied into the coroutine, which runs on after this call has returned.
    detach(runAction(std::move(operation), QString::fromLatin1(what)), logger, "SidebarModel::runThreadAction");
}

// Runs one backend action and turns a failure, including a missing client, into the error the
// sidebar shows. Success leaves an earlier error standing; clearThreadActionError removes it.
QCoro::Task<void> SidebarModel::runAction(Operation operation, QString what)
{
    const TaskLife life = m_guard.life();
    realtime::ConvexClient *client = m_deps.client ? m_deps.client() : nullptr;
    std::exception_ptr failure;
    if (!client) {
        failure = std::make_exception_ptr(std::runtime_error("Not signed in"));
    } else {
        auto task = operation(*client);
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The model may have been destroyed during the wait, so its life is checked before the error
    // is stored and signalled.
    if (!life || !failure)
        co_return;
    const QString message = describeException(failure, ExceptionText{QStringLiteral("Unknown error"), true});
    logger.warning(QStringLiteral("%1 failed: %2").arg(what, message));
    m_threadActionError = message;
    Q_EMIT threadActionErrorChanged(m_threadActionError);
}

void SidebarModel::runThreadMutation(const SidebarThread &thread, ThreadMutation mutation, const char *what)
{
    runThreadAction([id = thread._id.toStdString(), mutation](realtime::ConvexClient &client) -> QCoro::Task<void> {
        // The inner lambda captures nothing and gets its values as parameters, which the coroutine
        // keeps in its own frame. Captures would live in the lambda object, which is gone once the
        // coroutine is suspended.
        return [](realtime::ConvexClient *c, ThreadMutation m, std::string threadId) -> QCoro::Task<void> {
            auto call = (c->*m)(std::move(threadId));
            co_await std::move(call);
        }(&client, mutation, id);
    }, what);
}

void SidebarModel::pinThread(const SidebarThread &thread)
{
    runThreadMutation(thread, &api::ConvexCalls::assistantMutationsPinThread, "pin");
}

void SidebarModel::unpinThread(const SidebarThread &thread)
{
    runThreadMutation(thread, &api::ConvexCalls::assistantMutationsUnpinThread, "unpin");
}

void SidebarModel::markThreadRead(const SidebarThread &thread)
{
    runThreadMutation(thread, &api::ConvexCalls::assistantMutationsMarkThreadAsRead, "mark as read");
}

void SidebarModel::markThreadUnread(const SidebarThread &thread)
{
    runThreadMutation(thread, &api::ConvexCalls::assistantMutationsMarkThreadAsUnread, "mark as unread");
}

void SidebarModel::renameThread(const SidebarThread &thread, const QString &name)
{
    const QString title = name.trimmed();
    // A name of nothing but spaces is dropped without an error, and the thread keeps its title.
    if (title.isEmpty())
        return;
    runThreadAction([id = thread._id.toStdString(), t = title.toStdString()](realtime::ConvexClient &client)
                        -> QCoro::Task<void> {
        return [](realtime::ConvexClient *c, std::string threadId, std::string newTitle) -> QCoro::Task<void> {
            auto call = c->assistantMutationsRenameThread(std::move(threadId), std::move(newTitle));
            co_await std::move(call);
        }(&client, id, t);
    }, "rename");
}

void SidebarModel::deleteThread(const SidebarThread &thread)
{
    // Leaves the thread's page before the deletion is sent, so the page is not left showing a
    // deleted thread. It goes by the reported path, not the optimistic one.
    if (NavRules::isThreadPathOpen(thread._id, currentPath()) && m_deps.navigate)
        m_deps.navigate(QStringLiteral("/assistant"));
    runThreadMutation(thread, &api::ConvexCalls::assistantMutationsDeleteThread, "delete");
}

void SidebarModel::unpinTask(const PinnedTask &task)
{
    // Read at the click, because runUnpinTask may wait and another session could be in front by
    // then.
    std::optional<QString> session = m_deps.foregroundSessionId ? m_deps.foregroundSessionId() : std::nullopt;
    detach(runUnpinTask(task._id, std::move(session)), logger, "SidebarModel::unpinTask");
}

QCoro::Task<void> SidebarModel::runUnpinTask(QString taskId, std::optional<QString> foregroundSession)
{
    const TaskLife life = m_guard.life();
    // Bounded: a backend that never says leaves the unpin without attribution.
    std::optional<bool> supported = m_deps.attributionSupported ? m_deps.attributionSupported() : false;
    // Adds up the intended pauses, not measured time, so the number of polls has a fixed limit.
    Duration waited{};
    while (!supported && waited < attributionWaitLimit) {
        co_await zelm::sleep(m_scheduler, attributionPoll, life.token());
        waited += attributionPoll;
        supported = m_deps.attributionSupported ? m_deps.attributionSupported() : false;
    }
    if (!life)
        co_return;
    std::optional<api::TasksMutationsSetTaskPinnedFromUIAnalyticsPlatform> platform;
    std::optional<std::string> session;
    // A backend that says no is treated like one that has not answered: platform and session both
    // stay empty, and the task is still unpinned.
    if (supported.value_or(false)) {
        platform = api::TasksMutationsSetTaskPinnedFromUIAnalyticsPlatform::desktop;
        if (foregroundSession)
            session = foregroundSession->toStdString();
    }
    runThreadAction([id = taskId.toStdString(), platform, session](realtime::ConvexClient &client) -> QCoro::Task<void> {
        return [](realtime::ConvexClient *c, std::string task,
                  std::optional<api::TasksMutationsSetTaskPinnedFromUIAnalyticsPlatform> p,
                  std::optional<std::string> s) -> QCoro::Task<void> {
            // The false is the new pinned state, which makes this call an unpin.
            auto call = c->tasksMutationsSetTaskPinnedFromUI(std::move(task), false, p, std::move(s));
            co_await std::move(call);
        }(&client, id, platform, session);
    }, "unpin task");
}

void SidebarModel::markAllThreadsRead()
{
    // Collects from the full lists, so unread threads hidden by a preference or the recents limit
    // are marked too. A thread can be both pinned and recent, hence the check for duplicates.
    QStringList ids;
    for (const auto *list : {&m_pinnedThreads, &m_recentThreads})
        for (const SidebarThread &thread : *list)
            if (thread.unread() && !ids.contains(thread._id))
                ids << thread._id;
    if (ids.isEmpty())
        return;
    detach(runMarkAll(std::move(ids)), logger, "SidebarModel::markAllThreadsRead");
}

QCoro::Task<void> SidebarModel::runMarkAll(QStringList ids)
{
    const TaskLife life = m_guard.life();
    // One call at a time, each awaited before the next. The client is fetched anew in each round,
    // so the loop ends as soon as there is none.
    for (const QString &id : ids) {
        realtime::ConvexClient *client = m_deps.client ? m_deps.client() : nullptr;
        if (!life || !client)
            co_return;
        auto call = client->assistantMutationsMarkThreadAsRead(id.toStdString());
        try {
            co_await std::move(call);
        } catch (const std::exception &e) {
            // A failed thread is logged and passed over, so the rest are still marked; the user
            // sees no error for it.
            logger.notice(QStringLiteral("mark as read skipped a thread: %1").arg(describe(e)));
        }
    }
}

} // namespace zelm::sidebar

#include "moc_SidebarModel.cpp"
