/*
 * Builds resume hooks for the web view tabs over the running delegate. It starts from the current
 * service set, replaces the resume hooks in a local object and then installs that object whole.
 * The hooks that need the delegate hold a guarded pointer, so they notice when it is gone.
 */
#include "app/lifecycle/TabResumeServices.h"

#include "app/lifecycle/AppDelegate.h"
#include "webview/tab/WebViewTabServices.h"

#include <QGuiApplication>
#include <QPointer>

namespace zelm::app {

namespace {

QCoro::Task<std::optional<bool>> readyAtOnce()
{
    co_return std::optional<bool>(false);
}

ResumeProbeReason delegateReason(webview::ResumeProbeReason reason)
{
    // Anything but appForeground counts as a wake.
    return reason == webview::ResumeProbeReason::appForeground ? ResumeProbeReason::appForeground
                                                                : ResumeProbeReason::systemWake;
}

} // namespace

void installTabResumeServices(AppDelegate &delegate, std::function<QString()> foregroundSessionScript)
{
    QPointer<AppDelegate> live(&delegate);
    webview::WebViewTabServices services = webview::WebViewTabServices::current();
    services.isAppActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    services.isRecorderIdle = [live] { return !live || live->recording().isRecorderIdle(); };
    services.waitForResumeHealthProbeReadiness = [live](webview::ResumeProbeReason reason,
                                                        CancellationToken cancel) {
        // Not a coroutine: the delegate's task guards itself.
        if (!live)
            return readyAtOnce();
        // Both returns need the same task type, since the lambda's return type is deduced.
        return live->waitForResumeHealthProbeReadiness(delegateReason(reason), std::move(cancel));
    };
    // An empty function would overwrite a script hook installed earlier, so it is skipped.
    if (foregroundSessionScript)
        services.foregroundSessionScript = std::move(foregroundSessionScript);
    webview::WebViewTabServices::install(std::move(services));
}

} // namespace zelm::app
