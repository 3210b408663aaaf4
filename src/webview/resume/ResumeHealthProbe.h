#pragma once

#include "core/Clock.h"
#include "core/Coro.h"
#include "core/NotificationCenter.h"
#include "core/TaskGuard.h"
#include "webview/policy/ResumeProbeDecider.h"
#include "webview/resume/ResumePage.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

namespace zelm::webview {

struct PageHealth {
    bool alive = false;
    QString detail;
    bool operator==(const PageHealth &) const = default;
};

// What one answer of the health script says, before any recovery wait.
struct PageHealthReading {
    PageHealth health;
    // Only waiting (connection down, or data not there yet): worth the
    // recovery wait when the caller allows it.
    bool waiting = false;
    // The data health begins "data_pending:": ask the page to fetch again.
    bool asksDataRecovery = false;
};

// None is no string answer within the limit.
PageHealthReading readPageHealth(const std::optional<QString> &answer);

// One tab's health probe after a wake or a long absence, with its reload
// guard and the deferred reload retry. At most one probe runs at a time; a
// new broadcast cancels the running one. Main thread; owned by the tab's
// coordinator, whose destruction ends every task quietly.
class ResumeHealthProbe {
public:
    static constexpr Duration scriptLimit = std::chrono::seconds(2);
    static constexpr Duration pollInterval = std::chrono::seconds(1);
    static constexpr Duration deferredRetryInterval = std::chrono::seconds(15);
    static constexpr int recoveryWaitSeconds = 8;

    ResumeHealthProbe(ResumePage &page, ResumeEnvironment &environment, Scheduler &scheduler,
                      NotificationCenter &center = NotificationCenter::defaultCenter());
    ResumeHealthProbe(const ResumeHealthProbe &) = delete;
    ResumeHealthProbe &operator=(const ResumeHealthProbe &) = delete;
    ~ResumeHealthProbe();

    // Observes "webViewResumeHealthProbe"; each delivery starts a probe on a
    // later turn of the event loop.
    void installResumeHealthProbeObserver();
    // Cancels the running probe and starts one for `trigger`.
    void startProbe(ResumeProbeReason trigger);
    // Tab removal: the running probe ends and no later broadcast reaches it.
    void prepareForRemoval();

    bool isProbeRunning() const { return static_cast<bool>(m_probeTask); }
    std::uint64_t probeGeneration() const { return m_probeGeneration; }

    QCoro::Task<PageHealth> probePageHealth(bool allowWait, CancellationToken token = {});
    QCoro::Task<PageHealth> awaitPageRecovery(int seconds, CancellationToken token = {});
    // None: a reload was started. Otherwise the blocker; nothing reloaded.
    QCoro::Task<std::optional<QString>> reloadAfterResumeIfSafe(CancellationToken token = {});
    QCoro::Task<void> retryDeferredResumeReload(ResumeProbeReason trigger, QString initialDeferral,
                                                QString initialHealth, CancellationToken token = {});

private:
    QCoro::Task<void> runProbeTask(ResumeProbeReason trigger, std::uint64_t generation, CancellationToken token,
                                   TaskLife life);
    QCoro::Task<void> runProbe(ResumeProbeReason trigger, CancellationToken token);
    // The environment's readiness wait: whether it had to wait; none when
    // the probe ends here (cancelled, or the probe is gone).
    QCoro::Task<std::optional<bool>> readiness(ResumeProbeReason reason, CancellationToken token);
    // Polls while the page loads, as long as the decider allows since
    // `waitStart`: whether it slept; none when the probe ends here
    // (cancelled, the probe or the web view gone).
    QCoro::Task<std::optional<bool>> waitForLoad(WallTime waitStart, CancellationToken token);
    // One health check and the navigation it was read in; none when the
    // probe ends here (cancelled, the probe or the web view gone).
    struct Probed {
        PageHealth health;
        std::uint64_t navigationGeneration = 0;
    };
    QCoro::Task<std::optional<Probed>> probeOnce(bool allowWait, CancellationToken token);
    bool parkingDue(ResumeProbeReason trigger) const;
    void reportHealth(ResumeProbeReason trigger, const PageHealth &health, bool attemptedReload,
                      const std::optional<QString> &blocker);
    void reportRetry(ResumeProbeReason trigger, const QString &outcome, int attempts, const QString &initialDeferral,
                     const QString &lastDeferral, const QString &lastHealth);

    ResumePage &m_page;
    ResumeEnvironment &m_environment;
    Scheduler &m_scheduler;
    NotificationCenter &m_center;
    QObject m_context;
    NotificationCenter::ObserverId m_observer = 0;
    CancellationToken m_probeTask; // the running probe's, or none
    std::uint64_t m_probeGeneration = 0;
    TaskGuard m_guard;
};

} // namespace zelm::webview
