#pragma once

#include "core/Clock.h"
#include "core/Coro.h"
#include "webview/policy/ResumeProbeDecider.h"

#include <QMap>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>

namespace zelm::webview {

// What a script evaluation gave back: the page's value, or the engine's
// error when it reports one.
struct ScriptResult {
    QVariant value;
    std::optional<QString> error;
};

// The tab and its web view as the resume work sees them. Implemented by the
// tab's coordinator; main thread.
class ResumePage {
public:
    virtual ~ResumePage() = default;

    // False once the web view is gone; nothing else is asked then.
    virtual bool hasWebView() const = 0;
    // Evaluates `script` in the main frame, page world. `done` runs at most
    // once, on the main thread, and may never run (the page went away).
    virtual void evaluateJavaScript(const QString &script, std::function<void(const ScriptResult &)> done) = 0;
    // The web view's current URL; empty when it has none.
    virtual QUrl url() const = 0;
    virtual bool isLoading() const = 0;

    virtual bool hasCommittedContent() const = 0;
    virtual std::optional<WallTime> currentLoadStartedAt() const = 0;
    virtual std::uint64_t navigationGeneration() const = 0;
    // The tab's flag; false when the tab is gone.
    virtual bool usesDesktopShell() const = 0;
    virtual QString telemetryTabKind() const = 0;
    // Reloads the tab with a fresh authenticated request.
    virtual void reloadPreservingAuth(const QString &reason) = 0;
};

// The application around the tabs: activity, recorder, web session,
// readiness of the system for a probe, the foreground-session script and
// "app_log" records.
class ResumeEnvironment {
public:
    using Metadata = QMap<QString, QString>;

    virtual ~ResumeEnvironment() = default;

    virtual bool isAppActive() const = 0;
    virtual bool isRecorderIdle() const = 0;
    virtual std::uint64_t webSessionGeneration() const = 0;
    // None when cancelled, else whether it had to wait.
    virtual QCoro::Task<std::optional<bool>> waitForResumeHealthProbeReadiness(ResumeProbeReason reason,
                                                                               CancellationToken cancel) = 0;
    // Read afresh at each use, so the newest session identifier goes in.
    virtual QString foregroundSessionScript() const = 0;
    // An "app_log" record at level info, subsystem "webview".
    virtual void logWebViewRecord(const QString &message, const Metadata &metadata) = 0;
};

} // namespace zelm::webview
