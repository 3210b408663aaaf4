#pragma once

#include "webview/policy/ResumeProbeDecider.h"

#include "core/Coro.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace zelm::webview {

// The running app, as a tab's foreground resume sees it. Main thread.
class TabResume {
public:
    virtual ~TabResume() = default;

    // The script that tells the page the foreground session (also injected
    // at document start into every new web view).
    virtual QString foregroundSessionScript() const = 0;
    virtual bool isAppActive() const = 0;
    virtual bool isRecorderIdle() const = 0;
    // Waits until the system is ready for a health probe: none when
    // cancelled, else whether it had to wait.
    virtual QCoro::Task<std::optional<bool>> waitForHealthProbeReadiness(ResumeProbeReason reason,
                                                                         CancellationToken cancel) = 0;
};

} // namespace zelm::webview
