/*
 * Passes two application notifications on to a tab's page by evaluating a script in it. The
 * observer callbacks do no work themselves; they queue a handler on m_context, and the handler
 * looks at the page only when it runs. The resume handler logs how its script ended, while the
 * session handler ignores the result. An observer id of 0 means that none is installed.
 */
#include "webview/resume/ForegroundResumeRelay.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/NotificationNames.h"
#include "engagement/NativeEngagementAnalytics.h"
#include "webview/policy/LoggableUrl.h"
#include "webview/resume/ResumeScripts.h"

#include <QMetaObject>

namespace zelm::webview {

namespace {
const Logger logger("webview-tab");
}

ForegroundResumeRelay::ForegroundResumeRelay(ResumePage &page, ResumeEnvironment &environment,
                                             NotificationCenter &center)
    : m_page(page), m_environment(environment), m_center(center)
{
}

ForegroundResumeRelay::~ForegroundResumeRelay()
{
    // Observers go before the members are destroyed, because their callbacks capture this.
    if (m_foregroundResumeObserver != 0)
        m_center.removeObserver(m_foregroundResumeObserver);
    removeNativeForegroundSessionObserver();
}

void ForegroundResumeRelay::installForegroundResumeObserver()
{
    // Meant to be called once per relay: the single id field can remove only the observer
    // installed last.
    m_foregroundResumeObserver =
        m_center.addObserver(NotificationName::webViewForegroundResume, &m_context, [this](const Notification &) {
            QMetaObject::invokeMethod(
                &m_context,
                guarded(logger, "ForegroundResumeRelay::foregroundResume", [this] { handleForegroundResume(); }),
                Qt::QueuedConnection);
        });
}

void ForegroundResumeRelay::installNativeForegroundSessionObserver()
{
    m_nativeForegroundSessionObserver = m_center.addObserver(
        telemetry::NativeEngagementAnalytics::foregroundSessionChangedNotification, &m_context,
        [this](const Notification &) {
            QMetaObject::invokeMethod(&m_context,
                                      guarded(logger, "ForegroundResumeRelay::foregroundSession",
                                              [this] { handleNativeForegroundSessionChanged(); }),
                                      Qt::QueuedConnection);
        });
}

void ForegroundResumeRelay::removeNativeForegroundSessionObserver()
{
    // The id is reset to 0 as it is handed over, so the destructor's later call finds nothing to
    // remove.
    if (m_nativeForegroundSessionObserver != 0)
        m_center.removeObserver(std::exchange(m_nativeForegroundSessionObserver, 0));
}

void ForegroundResumeRelay::handleForegroundResume()
{
    // Checked here and not at delivery, since the web view may go away while the call is queued.
    if (!m_page.hasWebView())
        return;
    const QUrl url = m_page.url();
    logger.notice(QStringLiteral("Foreground resume — webViewURL: %1, isLoading: %2")
                      .arg(url.isEmpty() ? QStringLiteral("nil") : loggableURL(url),
                           m_page.isLoading() ? QStringLiteral("true") : QStringLiteral("false")));
    // The result callback captures nothing, so it does not depend on this relay still existing
    // when the answer comes.
    m_page.evaluateJavaScript(foregroundResumeScript(), [](const ScriptResult &result) {
        if (result.error) {
            logger.error(QStringLiteral("Foreground resume eval failed: %1").arg(*result.error));
        } else if (result.value.typeId() == QMetaType::QString) {
            logger.notice(QStringLiteral("Foreground resume eval — path: %1").arg(result.value.toString()));
        } else {
            // The script answers a string whenever it completes; an engine
            // that reports a thrown script as no value lands here.
            logger.error(QStringLiteral("Foreground resume eval failed: no result"));
        }
    });
}

void ForegroundResumeRelay::handleNativeForegroundSessionChanged()
{
    if (!m_page.hasWebView())
        return;
    // The script is requested when the handler runs, not when the notification arrived.
    m_page.evaluateJavaScript(m_environment.foregroundSessionScript(), [](const ScriptResult &) {});
}

} // namespace zelm::webview
