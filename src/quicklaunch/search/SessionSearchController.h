#pragma once

#include "quicklaunch/search/SessionSearchHit.h"

#include "core/Clock.h"
#include "core/Coro.h"
#include "core/TaskGuard.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zelm::quicklaunch {

// Turns query changes into at most one live server search: waits out a
// debounce, runs the search, publishes hits, whether it runs and the last
// error, and drops every answer for a query already left. Main thread.
class SessionSearchController final : public QObject {
    Q_OBJECT
public:
    using SearchOperation =
        std::function<QCoro::Task<std::vector<SessionSearchHit>>(QString query, int limit, CancellationToken cancel)>;

    SessionSearchController(Scheduler &scheduler, Duration debounce, SearchOperation search,
                            QObject *parent = nullptr);
    ~SessionSearchController() override;

    // Never waits. `enabled` false is an empty query.
    void update(const QString &query, bool enabled, int limit);
    // Forgets the query and every result and cancels the running search.
    void reset();

    // None until a search of the current query has finished; an empty list
    // after a failure.
    const std::optional<std::vector<SessionSearchHit>> &hits() const { return m_hits; }
    bool isSearching() const { return m_isSearching; }
    const std::optional<QString> &error() const { return m_error; }

Q_SIGNALS:
    // Any of hits, isSearching, error changed.
    void changed();

private:
    QCoro::Task<void> run(QString query, int limit, std::uint64_t generation, CancellationToken cancel);
    void publish(std::optional<std::vector<SessionSearchHit>> hits, bool searching, std::optional<QString> error);
    void cancelRunning();

    Scheduler &m_scheduler;
    Duration m_debounce;
    SearchOperation m_search;
    std::optional<std::vector<SessionSearchHit>> m_hits;
    bool m_isSearching = false;
    std::optional<QString> m_error;
    std::uint64_t m_generation = 0;
    QString m_currentQuery;
    CancellationToken m_running;
    TaskGuard m_guard;
};

} // namespace zelm::quicklaunch
