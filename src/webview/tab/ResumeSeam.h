/*
 * Answers two interfaces, ResumePage and ResumeEnvironment, from one object. Questions about the
 * tab go to the coordinator and its page; those about the application go to the installed bridges
 * and shared singletons. It caches nothing, so an answer holds for the moment of the call and may
 * differ after a wait.
 */
#pragma once

#include "auth/websession/WebSessionGeneration.h"
#include "telemetry/Analytics.h"
#include "webview/page/WebEnginePageFeed.h"
#include "webview/resume/ResumeHealthProbe.h"
#include "webview/resume/ResumePage.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabCoordinator.h"
#include "webview/tab/WebViewTabBridges.h"

namespace zelm::webview {

// The resume work's view of the tab and the application.
class ResumeSeam : public ResumePage, public ResumeEnvironment {
public:
    // Keeps a plain reference, so the coordinator must outlive this object. In `c(c)` the outer
    // name is the member and the inner one the parameter.
    explicit ResumeSeam(WebViewTabCoordinator &c) : c(c) {}
    WebViewTabCoordinator &c;

    bool hasWebView() const override { return c.page() != nullptr; }
    void evaluateJavaScript(const QString &script, std::function<void(const webview::ScriptResult &)> done) override
    {
        // Translates the feed's optional into a ScriptResult: no value becomes the error "script
        // failed", while a value that is present counts as success even if the QVariant itself is
        // null. `done` is moved into the callback, which may run after this method has returned.
        WebEnginePageFeed::evaluate(c.page(), script, [done = std::move(done)](std::optional<QVariant> value) {
            webview::ScriptResult result;
            if (value)
                result.value = *value;
            else
                result.error = QStringLiteral("script failed");
            done(result);
        });
    }
    // Without a page the answer is an empty URL, so callers need no check of hasWebView() first.
    QUrl url() const override { return c.page() ? c.page()->url() : QUrl(); }
    // A missing tab reads as not loading.
    bool isLoading() const override { return c.tab() && c.tab()->isLoadingDocument(); }
    bool hasCommittedContent() const override { return c.hasCommittedContent(); }
    std::optional<WallTime> currentLoadStartedAt() const override { return c.currentLoadStartedAt(); }
    std::uint64_t navigationGeneration() const override { return c.navigationGeneration(); }
    bool usesDesktopShell() const override { return c.usesDesktopShell(); }
    QString telemetryTabKind() const override { return c.telemetryTabKind(); }
    void reloadPreservingAuth(const QString &reason) override { c.reloadPreservingAuth(reason); }

    // The bridge is looked up on every call and not stored, so one installed later is the one that
    // answers.
    bool isAppActive() const override { return WebViewTabBridges::current().resume->isAppActive(); }
    bool isRecorderIdle() const override { return WebViewTabBridges::current().resume->isRecorderIdle(); }
    std::uint64_t webSessionGeneration() const override { return auth::WebSessionGeneration::shared().current(); }
    QCoro::Task<std::optional<bool>> waitForResumeHealthProbeReadiness(ResumeProbeReason reason,
                                                                       CancellationToken cancel) override
    {
        // Not a coroutine: the task belongs to whoever installed the wait.
        return WebViewTabBridges::current().resume->waitForHealthProbeReadiness(reason, std::move(cancel));
    }
    QString foregroundSessionScript() const override { return WebViewTabBridges::current().resume->foregroundSessionScript(); }
    void logWebViewRecord(const QString &message, const Metadata &metadata) override
    {
        telemetry::Analytics::shared().log(message, telemetry::Analytics::LogLevel::Info, QStringLiteral("webview"),
                                           metadata);
    }
};

} // namespace zelm::webview
