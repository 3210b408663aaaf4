#pragma once

#include "core/NotificationCenter.h"
#include "webview/resume/ResumePage.h"

#include <QObject>

namespace zelm::webview {

// Relays the application's foreground resume and foreground-session changes
// into one tab's live document. Fire and forget: no retry, no tab state.
// Main thread; owned by the tab's coordinator.
class ForegroundResumeRelay {
public:
    ForegroundResumeRelay(ResumePage &page, ResumeEnvironment &environment,
                          NotificationCenter &center = NotificationCenter::defaultCenter());
    ForegroundResumeRelay(const ForegroundResumeRelay &) = delete;
    ForegroundResumeRelay &operator=(const ForegroundResumeRelay &) = delete;
    ~ForegroundResumeRelay();

    // Each delivery is handled on a later turn of the event loop, and not at
    // all once this relay is gone.
    void installForegroundResumeObserver();
    void installNativeForegroundSessionObserver();
    // Tab removal: the session observer goes, the resume observer stays.
    void removeNativeForegroundSessionObserver();

    void handleForegroundResume();
    void handleNativeForegroundSessionChanged();

private:
    ResumePage &m_page;
    ResumeEnvironment &m_environment;
    NotificationCenter &m_center;
    QObject m_context; // deliveries queued on it die with it
    NotificationCenter::ObserverId m_foregroundResumeObserver = 0;
    NotificationCenter::ObserverId m_nativeForegroundSessionObserver = 0;
};

} // namespace zelm::webview
