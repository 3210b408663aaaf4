/*
 * Answers the tabs' resume questions from a guarded delegate pointer and a script callback, both
 * stored by attach() and read afresh on each call, with fallback answers where one is empty.
 */
#include "app/lifecycle/DelegateTabResume.h"

#include "app/lifecycle/AppDelegate.h"

#include <QGuiApplication>

namespace zelm::app {

namespace {

QCoro::Task<std::optional<bool>> readyAtOnce()
{
    // An engaged optional that holds false, not an empty one.
    co_return std::optional<bool>(false);
}

} // namespace

void DelegateTabResume::attach(AppDelegate &delegate, std::function<QString()> foregroundSessionScript)
{
    m_attached = true;
    m_delegate = &delegate;
    m_foregroundSessionScript = std::move(foregroundSessionScript);
}

QString DelegateTabResume::foregroundSessionScript() const
{
    return m_foregroundSessionScript ? m_foregroundSessionScript() : QString();
}

bool DelegateTabResume::isAppActive() const
{
    // Tests m_attached, not the pointer: once the delegate is gone, Qt's application state still
    // decides.
    return !m_attached || QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool DelegateTabResume::isRecorderIdle() const
{
    return !m_delegate || m_delegate->recording().isRecorderIdle();
}

QCoro::Task<std::optional<bool>> DelegateTabResume::waitForHealthProbeReadiness(webview::ResumeProbeReason reason,
                                                                               CancellationToken cancel)
{
    // Not a coroutine: the delegate's task guards itself.
    if (!m_delegate)
        return readyAtOnce();
    return m_delegate->waitForResumeHealthProbeReadiness(reason, std::move(cancel));
}

} // namespace zelm::app
