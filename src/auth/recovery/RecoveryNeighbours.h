#pragma once

#include "auth/recovery/DesktopUIStateControl.h"
#include "auth/recovery/RecordingUploadRetry.h"
#include "auth/recovery/WebSessionHandover.h"
#include "auth/recovery/WebViewTabReloader.h"

namespace zelm::auth {

// The services of other areas that the recovery and the phases call. Each
// starts as its honest stand-in (no hand-over, no tabs, no desktop state, no
// recordings); main installs the real one as its area lands. Installed
// objects must outlive their use here. Main thread.
class RecoveryNeighbours {
public:
    RecoveryNeighbours() = default;
    RecoveryNeighbours(const RecoveryNeighbours &) = delete;
    RecoveryNeighbours &operator=(const RecoveryNeighbours &) = delete;

    static RecoveryNeighbours &shared();

    WebSessionHandover &webSessionHandover() const { return *m_handover; }
    WebViewTabReloader &tabs() const { return *m_tabs; }
    DesktopUIStateControl &desktopUI() const { return *m_desktopUI; }
    RecordingUploadRetry &recordings() const { return *m_recordings; }

    void install(WebSessionHandover &handover) { m_handover = &handover; }
    void install(WebViewTabReloader &tabs) { m_tabs = &tabs; }
    void install(DesktopUIStateControl &desktopUI) { m_desktopUI = &desktopUI; }
    void install(RecordingUploadRetry &recordings) { m_recordings = &recordings; }
    // Each puts the stand-in back while the given object is the one
    // installed (it is going).
    void uninstall(const WebSessionHandover &handover)
    {
        if (m_handover == &handover)
            m_handover = &m_noHandover;
    }
    void uninstall(const WebViewTabReloader &tabs)
    {
        if (m_tabs == &tabs)
            m_tabs = &m_noTabs;
    }
    void uninstall(const DesktopUIStateControl &desktopUI)
    {
        if (m_desktopUI == &desktopUI)
            m_desktopUI = &m_noDesktopUI;
    }
    void uninstall(const RecordingUploadRetry &recordings)
    {
        if (m_recordings == &recordings)
            m_recordings = &m_noRecordings;
    }
    bool hasTabReloader() const { return m_tabs != &m_noTabs; }

private:
    WebSessionHandover::Unavailable m_noHandover;
    WebViewTabReloader::NoTabs m_noTabs;
    DesktopUIStateControl::Absent m_noDesktopUI;
    RecordingUploadRetry::NoRecordings m_noRecordings;

    WebSessionHandover *m_handover = &m_noHandover;
    WebViewTabReloader *m_tabs = &m_noTabs;
    DesktopUIStateControl *m_desktopUI = &m_noDesktopUI;
    RecordingUploadRetry *m_recordings = &m_noRecordings;
};

} // namespace zelm::auth
