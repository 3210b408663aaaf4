/*
 * Debounces query changes into searches and publishes their state through one signal. Each
 * accepted change raises the generation, cancels the previous run and starts a coroutine that
 * sleeps, searches and publishes. A run may publish only while the controller lives, its token is
 * not cancelled and its generation and query are still current.
 */
#include "quicklaunch/search/SessionSearchController.h"

#include "core/ExceptionText.h"
#include "core/Logger.h"
#include "core/Safely.h"

namespace zelm::quicklaunch {

namespace {
const Logger logger("quicklaunch");
}

SessionSearchController::SessionSearchController(Scheduler &scheduler, Duration debounce, SearchOperation search,
                                                 QObject *parent)
    : QObject(parent), m_scheduler(scheduler), m_debounce(debounce), m_search(std::move(search))
{
}

SessionSearchController::~SessionSearchController() { cancelRunning(); }

void SessionSearchController::cancelRunning()
{
    if (m_running)
        m_running.cancel();
    m_running = {};
}

// All three values are stored before the signal, so a listener sees a consistent state. An
// unchanged state emits nothing.
void SessionSearchController::publish(std::optional<std::vector<SessionSearchHit>> hits, bool searching,
                                      std::optional<QString> error)
{
    if (hits == m_hits && searching == m_isSearching && error == m_error)
        return;
    m_hits = std::move(hits);
    m_isSearching = searching;
    m_error = std::move(error);
    Q_EMIT changed();
}

void SessionSearchController::update(const QString &query, bool enabled, int limit)
{
    const QString effective = enabled ? query.trimmed() : QString();
    // Only the query is compared: the same text with another limit starts no search. reset()
    // clears the stored query, after which the same text searches again.
    if (effective == m_currentQuery)
        return;
    m_currentQuery = effective;
    // Needed besides the query comparison: after "a", "b", "a" the first run's query matches
    // again, but its generation 1 is not 3.
    ++m_generation;
    cancelRunning();
    if (effective.isEmpty()) {
        publish(std::nullopt, false, std::nullopt);
        return;
    }
    // Clears the old hits at once, so they are not shown under the new query during the debounce.
    publish(std::nullopt, true, std::nullopt);
    m_running = CancellationToken::create();
    detach(run(effective, limit, m_generation, m_running), logger, "SessionSearchController::run");
}

void SessionSearchController::reset()
{
    m_currentQuery.clear();
    ++m_generation;
    cancelRunning();
    publish(std::nullopt, false, std::nullopt);
}

QCoro::Task<void> SessionSearchController::run(QString query, int limit, std::uint64_t generation,
                                               CancellationToken cancel)
{
    // Tells after each wait whether the controller still exists; members may be touched only once
    // that holds.
    const TaskLife life = m_guard.life();
    LinkedCancellation linked(cancel, life.token());
    const CancellationToken token = linked.token();
    std::vector<SessionSearchHit> hits;
    std::optional<QString> failure;
    try {
        // A newer query cancels this sleep, so typing "ab" and then "abc" within the debounce
        // sends only "abc".
        co_await sleep(m_scheduler, m_debounce, token);
        auto searching = m_search(query, limit, token);
        hits = co_await searching;
    } catch (const Cancelled &) {
        // Publishes nothing, because whoever cancelled the run has taken over the state.
        co_return;
    } catch (...) {
        if (!life || token.isCancelled())
            co_return;
        failure = describeException(std::current_exception());
    }
    // An answer of a query already left never overwrites a newer one.
    if (!life || token.isCancelled() || generation != m_generation || query != m_currentQuery)
        co_return;
    if (failure) {
        // The empty list marks a finished search that failed, as opposed to none, which means not
        // finished.
        publish(std::vector<SessionSearchHit>{}, false, failure);
        co_return;
    }
    // Counted before the hits are moved away.
    const std::size_t found = hits.size();
    publish(std::move(hits), false, std::nullopt);
    logger.info(QStringLiteral("conversation search answered: %1 found").arg(found));
}

} // namespace zelm::quicklaunch

#include "moc_SessionSearchController.cpp"
