#pragma once

#include "webview/tab/TabResume.h"

#include <QPointer>
#include <QString>

#include <functional>

namespace zelm::app {

class AppDelegate;

// The tabs' resume work over the running app: the application's state
// (QGuiApplication::applicationState), the delegate's recorder and its
// readiness wait for a health probe (network monitor, connection recovery,
// application state, recorder), and the foreground session script. Made
// before the delegate; until it is attached (and once it is gone) the
// recorder counts as idle and the readiness wait returns at once; until
// attached the app counts as active and the page gets no session script.
class DelegateTabResume final : public webview::TabResume {
public:
    void attach(AppDelegate &delegate, std::function<QString()> foregroundSessionScript);
    bool attached() const { return m_attached; }

    QString foregroundSessionScript() const override;
    bool isAppActive() const override;
    bool isRecorderIdle() const override;
    QCoro::Task<std::optional<bool>> waitForHealthProbeReadiness(webview::ResumeProbeReason reason,
                                                                 CancellationToken cancel) override;

private:
    bool m_attached = false;
    QPointer<AppDelegate> m_delegate;
    std::function<QString()> m_foregroundSessionScript;
};

} // namespace zelm::app
