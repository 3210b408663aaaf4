/*
 * Keeps the launcher's lists current by holding one backend subscription for each list and
 * announcing each update through changed(). Starting shows a cached command menu first, if there
 * is one for the account, then subscribes to everything except content search, which follows the
 * typed query after a pause. Answers come back through handlers wrapped by current(), which drops
 * them once the object is gone or the account has changed. Stopping cancels the subscriptions and
 * clears pinned items and search state, while a change of account also empties the remaining
 * lists. An account has to be set for the menu cache to be read or written.
 */
#include "quicklaunch/model/QuickLaunchDataSource.h"

#include "backend/realtime/ConvexClient.h"
#include "core/ExceptionText.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/UserDefaults.h"
#include "core/json/Codec.h"

#include <QTextBoundaryFinder>

#include <cmath>
#include <limits>

namespace zelm::quicklaunch {

namespace {
const Logger logger("quicklaunch");

QString errorText(const std::exception &error) { return QString::fromUtf8(error.what()); }
} // namespace

// The scheduler must not be null, since it is dereferenced here. m_deps is declared before
// m_contentDebounce and so is ready when the timer is built from it; the moved-from parameter must
// not be used instead.
QuickLaunchDataSource::QuickLaunchDataSource(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_contentDebounce(*m_deps.scheduler)
{
    m_sessionSearch =
        std::make_unique<SessionSearchController>(*m_deps.scheduler, sessionSearchDebounce, m_deps.search);
    connectGuarded(m_sessionSearch.get(), &SessionSearchController::changed, this, logger,
                   "QuickLaunchDataSource.sessionSearch", [this] { Q_EMIT changed(); });
}

// m_alive is the last member declared and so the first destroyed. A handler that runs while the
// subscriptions are being torn down finds it expired and returns; keep it last.
QuickLaunchDataSource::~QuickLaunchDataSource() = default;

void QuickLaunchDataSource::warn(const QString &message)
{
    if (m_deps.logWarning)
        m_deps.logWarning(message);
}

// Fixes the epoch at the moment of subscribing. A handler wrapped in epoch 3 does nothing once
// setAccount() has moved to 4. stop() leaves the epoch alone and relies on cancelling.
template <class F>
auto QuickLaunchDataSource::current(F &&f)
{
    const std::weak_ptr<const bool> alive = m_alive;
    const std::uint64_t epoch = m_epoch;
    return [this, alive, epoch, f = std::forward<F>(f)](auto &&...args) {
        // The lifetime test has to come first, because reading m_epoch already touches the object.
        if (alive.expired() || epoch != m_epoch)
            return;
        callSafely(logger, "QuickLaunchDataSource.delivery", [&] { f(std::forward<decltype(args)>(args)...); });
    };
}

void QuickLaunchDataSource::setRecordingStartError(std::optional<QString> error)
{
    if (error == m_recordingStartError)
        return;
    m_recordingStartError = std::move(error);
    Q_EMIT changed();
}

void QuickLaunchDataSource::start()
{
    m_started = true;
    // Only an empty menu is filled from the cache, so a restart doesn't replace a live menu with
    // the stored one.
    if (m_commandMenuSections.empty())
        loadCachedCommandMenu();
    loadThreads();
    loadPinnedThreads();
    loadPinnedTasks();
    loadWorkflows();
    loadPeople();
    loadCommandMenu();
}

void QuickLaunchDataSource::endSubscriptions()
{
    m_threadsSub.cancel();
    m_pinnedThreadsSub.cancel();
    m_pinnedTasksSub.cancel();
    m_workflowsSub.cancel();
    m_peopleSub.cancel();
    m_commandMenuSub.cancel();
    // Without this a search still waiting out its delay would open a new subscription after the
    // others had ended.
    m_contentDebounce.stop();
    m_contentSub.cancel();
}

// Threads, workflows, people and the command menu survive a stop, so the next start() has rows to
// show before fresh answers arrive.
void QuickLaunchDataSource::stop()
{
    m_started = false;
    endSubscriptions();
    m_pinnedThreads.clear();
    m_pinnedThreadsState = PinnedItemsState::Loading;
    m_pinnedTasks.clear();
    m_pinnedTasksState = PinnedItemsState::Loading;
    m_isRetryingPinnedItems = false;
    // Cleared so that typing the same text after a restart counts as a new query; updateQuery()
    // skips content search for an unchanged one.
    m_contentSearchQuery.clear();
    m_contentResults.clear();
    m_sessionSearch->reset();
    m_recordingStartError.reset();
    Q_EMIT changed();
}

void QuickLaunchDataSource::setAccount(const std::optional<QString> &account)
{
    if (account == m_account)
        return;
    // Read before stop() resets the flag, as it decides whether to start again for the new
    // account. After signing out, nothing restarts by itself: the next sign-in finds the flag
    // false and start() has to be called.
    const bool wasStarted = m_started;
    m_account = account;
    // Late answers of the previous account's subscriptions are dropped.
    ++m_epoch;
    stop();
    m_threads.clear();
    m_workflows.clear();
    m_people.clear();
    m_commandMenuSections.clear();
    m_isLoading = true;
    // The previous value may have come from the old account's menu, so it returns to the default.
    m_contentMinQueryLength = 2;
    // A direct switch between accounts leaves the cache in place; the account stored beside it
    // keeps it from being loaded for the new one.
    if (!account && m_deps.defaults) {
        m_deps.defaults->remove(QString::fromLatin1(commandMenuCacheKey));
        m_deps.defaults->remove(QString::fromLatin1(commandMenuCacheAccountKey));
    }
    Q_EMIT changed();
    if (wasStarted && account)
        start();
}

void QuickLaunchDataSource::loadCachedCommandMenu()
{
    if (!m_deps.defaults || !m_account)
        return;
    // Another account's menu is never shown.
    if (m_deps.defaults->stringValue(QString::fromLatin1(commandMenuCacheAccountKey)) != m_account)
        return;
    const std::optional<QByteArray> data = m_deps.defaults->dataValue(QString::fromLatin1(commandMenuCacheKey));
    if (!data)
        return;
    try {
        // The view borrows the bytes of data, which must stay alive until decoding ends.
        applyCommandMenu(coding::decodeJson<std::vector<CommandMenuSection>>(
            std::string_view(data->constData(), std::size_t(data->size()))));
    } catch (...) {
        // An unreadable cache is ignored; the live answer replaces it.
    }
}

void QuickLaunchDataSource::writeCommandMenuCache(const std::vector<CommandMenuSection> &sections)
{
    if (!m_deps.defaults || !m_account)
        return;
    try {
        // Encoding comes before either write, so a menu that can't be encoded leaves the existing
        // cache untouched.
        const std::string json = coding::encodeJson(sections);
        m_deps.defaults->set(QString::fromLatin1(commandMenuCacheKey), QByteArray::fromStdString(json));
        m_deps.defaults->set(QString::fromLatin1(commandMenuCacheAccountKey), *m_account);
    } catch (...) {
    }
}

void QuickLaunchDataSource::loadThreads()
{
    realtime::ConvexClient *client = m_deps.client ? m_deps.client() : nullptr;
    if (!client)
        return;
    m_threadsSub = client->assistantQueriesListThreads(50.0).subscribe(current([this](AnyCodable value) {
        // Elements that don't convert are skipped one by one and the rest kept. An answer that is
        // no array leaves the previous threads, but still ends the loading state below.
        if (const AnyCodable::Array *array = value.array()) {
            std::vector<QuickLaunchThread> threads;
            for (const AnyCodable &element : *array)
                if (std::optional<QuickLaunchThread> thread = QuickLaunchThread::from(element))
                    threads.push_back(std::move(*thread));
            m_threads = std::move(threads);
        }
        m_isLoading = false;
        Q_EMIT changed();
    }));
}

void QuickLaunchDataSource::loadPinnedThreads()
{
    m_pinnedThreadsSub.cancel();
    // With items already present the old state stays, so reloading doesn't hide them behind a
    // loading state. retryPinnedItems() sets Loading itself for that reason.
    if (m_pinnedThreads.empty())
        m_pinnedThreadsState = PinnedItemsState::Loading;
    realtime::ConvexClient *client = m_deps.client ? m_deps.client() : nullptr;
    if (!client)
        return;
    auto failed = [this](const QString &why) {
        m_pinnedThreadsState = PinnedItemsState::Failed;
        finishPinnedRetryIfSettled();
        warn(QStringLiteral("Failed to load pinned threads: ") + why);
        Q_EMIT changed();
    };
    m_pinnedThreadsSub = client->assistantQueriesListPinnedThreads(true).subscribe(
        current([this, failed](AnyCodable value) {
            try {
                // Decoding throws before the assignment takes place, so a malformed list leaves
                // the earlier threads in m_pinnedThreads while the state turns to Failed.
                m_pinnedThreads = QuickLaunchThread::decodeList(value);
            } catch (const std::exception &error) {
                // A malformed list ends the subscription as a failure.
                m_pinnedThreadsSub.cancel();
                failed(errorText(error));
                return;
            }
            m_pinnedThreadsState = PinnedItemsState::Loaded;
            finishPinnedRetryIfSettled();
            Q_EMIT changed();
        }),
        current([failed](const realtime::ClientError &error) { failed(errorText(error)); }));
}

void QuickLaunchDataSource::loadPinnedTasks()
{
    m_pinnedTasksSub.cancel();
    if (m_pinnedTasks.empty())
        m_pinnedTasksState = PinnedItemsState::Loading;
    realtime::ConvexClient *client = m_deps.client ? m_deps.client() : nullptr;
    if (!client)
        return;
    // The tasks arrive already typed, so unlike the pinned threads there is no decoding step that
    // could fail in this handler.
    m_pinnedTasksSub = client->tasksQueriesListPinnedTasks().subscribe(
        current([this](std::vector<PinnedTask> tasks) {
            m_pinnedTasks = std::move(tasks);
            m_pinnedTasksState = PinnedItemsState::Loaded;
            finishPinnedRetryIfSettled();
            Q_EMIT changed();
        }),
        current([this](const realtime::ClientError &error) {
            m_pinnedTasksState = PinnedItemsState::Failed;
            finishPinnedRetryIfSettled();
            warn(QStringLiteral("Failed to load pinned tasks: ") + errorText(error));
            Q_EMIT changed();
        }));
}

void QuickLaunchDataSource::loadWorkflows()
{
    realtime::ConvexClient *client = m_deps.client ? m_deps.client() : nullptr;
    if (!client)
        return;
    m_workflowsSub = client->agentsAgentsListAgents(std::nullopt, false).subscribe(
        current([this](AnyCodable value) {
            // A failure only logs: the last good workflows stay and changed() isn't emitted. A
            // malformed answer also ends the subscription.
            try {
                m_workflows = QuickLaunchWorkflow::decodeList(value);
            } catch (const std::exception &error) {
                m_workflowsSub.cancel();
                warn(QStringLiteral("Failed to load workflows: ") + errorText(error));
                return;
            }
            Q_EMIT changed();
        }),
        current([this](const realtime::ClientError &error) {
            warn(QStringLiteral("Failed to load workflows: ") + errorText(error));
        }));
}

void QuickLaunchDataSource::loadPeople()
{
    realtime::ConvexClient *client = m_deps.client ? m_deps.client() : nullptr;
    if (!client)
        return;
    m_peopleSub = client->researchedpeopleListResearchedPeopleForMention().subscribe(
        current([this](std::vector<Person> people) {
            m_people = std::move(people);
            Q_EMIT changed();
        }),
        current([this](const realtime::ClientError &error) {
            warn(QStringLiteral("Failed to load people: ") + errorText(error));
        }));
}

void QuickLaunchDataSource::loadCommandMenu()
{
    realtime::ConvexClient *client = m_deps.client ? m_deps.client() : nullptr;
    if (!client)
        return;
    m_commandMenuSub = client->commandmenuConfigGetCommandMenuConfig().subscribe(
        current([this](api::CommandMenuConfigGetCommandMenuConfigResult result) {
            // The cache is written first because the next line moves the sections out of the
            // result.
            writeCommandMenuCache(result.sections);
            applyCommandMenu(std::move(result.sections));
        }),
        current([this](const realtime::ClientError &error) {
            warn(QStringLiteral("Failed to load command menu config: ") + errorText(error));
        }));
}

// Serves both the cached and the live menu. The first dynamic section called "content" sets the
// minimum query length, cut towards zero, so 2.9 becomes 2. If it gives no usable number, the
// present minimum stays. The range test matters because converting an out-of-range double to int
// is undefined.
void QuickLaunchDataSource::applyCommandMenu(std::vector<CommandMenuSection> sections)
{
    m_commandMenuSections = std::move(sections);
    for (const CommandMenuSection &section : m_commandMenuSections) {
        if (section.kind != "dynamic" || section.id != "content")
            continue;
        // Not a finite number in range: ignored.
        if (section.minQueryLength && std::isfinite(*section.minQueryLength) &&
            std::abs(*section.minQueryLength) < double(std::numeric_limits<int>::max()))
            m_contentMinQueryLength = int(std::trunc(*section.minQueryLength));
        break;
    }
    Q_EMIT changed();
}

qsizetype QuickLaunchDataSource::characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Starts at position 0 and counts the boundary that ends each character, so an "e" followed by
    // a combining accent counts as 1 although it holds two code units. Empty text gives 0.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

void QuickLaunchDataSource::updateQuery(const QString &query)
{
    const QString trimmed = query.trimmed();
    // Session search is told of each call, even when the trimmed text is the same; only content
    // search stops at the comparison below.
    m_sessionSearch->update(trimmed, true, sessionSearchLimit);
    if (trimmed == m_contentSearchQuery)
        return;
    m_contentSearchQuery = trimmed;
    m_contentDebounce.stop();
    // With a minimum of 2, "a" cancels the search and clears its results at once. "ab" waits 250
    // ms, and typing "abc" within that time restarts the wait, so only "abc" is searched. Until
    // its answer arrives the earlier results stay visible.
    if (characterCount(trimmed) < m_contentMinQueryLength) {
        m_contentSub.cancel();
        if (!m_contentResults.empty()) {
            m_contentResults.clear();
            Q_EMIT changed();
        }
        return;
    }
    m_contentDebounce.start(contentSearchDebounce, [this, trimmed] {
        callSafely(logger, "QuickLaunchDataSource.searchContent", [&] { searchContent(trimmed); });
    });
}

void QuickLaunchDataSource::searchContent(const QString &query)
{
    realtime::ConvexClient *client = m_deps.client ? m_deps.client() : nullptr;
    if (!client)
        return;
    m_contentSub = client->contentlibraryQueriesSearchContent(query.toStdString(), 10.0)
                       .subscribe(current([this](AnyCodable value) {
                                      // As with workflows, a failed search logs a warning and
                                      // leaves the earlier results standing.
                                      try {
                                          m_contentResults = QuickLaunchContentNode::decodeList(value);
                                      } catch (const std::exception &error) {
                                          m_contentSub.cancel();
                                          warn(QStringLiteral("Failed to search content: ") + errorText(error));
                                          return;
                                      }
                                      Q_EMIT changed();
                                  }),
                                  current([this](const realtime::ClientError &error) {
                                      warn(QStringLiteral("Failed to search content: ") + errorText(error));
                                  }));
}

void QuickLaunchDataSource::retryPinnedItems()
{
    // Both states go to Loading before either list is requested. Otherwise the first answer could
    // meet the other list's old Failed or Loaded state and end the retry too early.
    m_isRetryingPinnedItems = true;
    m_pinnedThreadsState = PinnedItemsState::Loading;
    m_pinnedTasksState = PinnedItemsState::Loading;
    Q_EMIT changed();
    loadPinnedThreads();
    loadPinnedTasks();
}

// A failure counts as settled too. If threads have failed while tasks are still loading, the flag
// stays set until the tasks answer or fail. Handlers call this after setting their own state and
// before changed(), so listeners see both together.
void QuickLaunchDataSource::finishPinnedRetryIfSettled()
{
    if (m_pinnedThreadsState != PinnedItemsState::Loading && m_pinnedTasksState != PinnedItemsState::Loading)
        m_isRetryingPinnedItems = false;
}

} // namespace zelm::quicklaunch

#include "moc_QuickLaunchDataSource.cpp"
