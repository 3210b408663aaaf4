#pragma once

#include "app/lifecycle/LifecycleNeighbours.h"
#include "desktop/tray/TrayVoicePanel.h"
#include "voice/DesktopVoicePanel.h"
#include "webview/tab/VoicePanelBridge.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QMessageBox;

namespace zelm::voice {
class DesktopVoiceCompactPanel;
}

namespace zelm::auth {
class WebAuthService;
}

namespace zelm::app {

// The live voice call of the running app: the controller on the real
// neighbours (tabs, main window, web session, theme), reached by the tray,
// quit and activation, the page's bridge, the tab host and the reload
// coordinator. One per process (a ServiceRoot instance). Main thread.
class VoiceServices final : public QObject, public VoicePanelControl, public TrayVoicePanel {
    Q_OBJECT
public:
    VoiceServices();
    ~VoiceServices() override;

    static VoiceServices &shared();

    voice::DesktopVoicePanel &panel() { return *m_panel; }
    // The compact call control as the app shows it: the control click, the
    // cached avatar and the desktop's reduce-motion preference.
    static std::unique_ptr<voice::DesktopVoiceCompactPanel>
    makeCompactPanel(const voice::CompactVoiceSnapshot &snapshot, voice::CompactVoiceModel::ActionHandler action);

    // VoicePanelControl and TrayVoicePanel.
    bool hasSession() const override { return m_panel->hasSession(); }
    void tearDown() override { m_panel->tearDown(); }
    std::optional<QUuid> menuCallID() const override { return m_panel->menuCallID(); }
    bool muted() const override { return m_panel->menuMuted(); }
    bool ending() const override { return m_panel->menuEnding(); }
    QString connectionState() const override { return m_panel->connectionState(); }
    void revealCall() override { m_panel->revealCall(); }
    void toggleMuteFromMenu() override { m_panel->toggleMuteFromMenu(); }
    void endCall() override { m_panel->endCall(); }

    // What the recording session tells the call: the microphone is held
    // (recording, starting or stopping) and a recording exists. Until it is
    // installed the microphone counts as free. Call recordingStateDidChange()
    // whenever either answer changes.
    void setRecordingState(std::function<bool()> microphoneBusy, std::function<bool()> isRecording);
    void recordingStateDidChange() { m_panel->recordingStateDidChange(); }
    // The web search panel's page hears every published call state.
    void setSearchPanelVoiceState(std::function<void(const QString &json)> update)
    {
        m_searchPanelState = std::move(update);
    }

    // The tab host, the reload coordinator, the theme and the application's
    // activity reach the controller from here on (the page's bridge through
    // a VoicePanelTabBridge).
    void install();

private:
    voice::VoicePanelEnvironment liveEnvironment();
    QCoro::Task<std::optional<QUrl>> authenticatedUrl(QString path);
    bool beginSheet(const voice::VoiceSheet &sheet, std::function<void(int)> done);
    void applyStoredTheme();

    std::function<bool()> m_microphoneBusy = [] { return false; };
    std::function<bool()> m_isRecording = [] { return false; };
    std::function<void(const QString &)> m_searchPanelState;
    std::shared_ptr<auth::WebAuthService> m_auth;
    QPointer<QMessageBox> m_sheet;
    std::unique_ptr<voice::DesktopVoicePanel> m_panel;
    bool m_installed = false;
};

// The main document's voice messages, card presence and change of
// document, for the call; dropped once the services are gone.
class VoicePanelTabBridge final : public webview::VoicePanelBridge {
public:
    explicit VoicePanelTabBridge(VoiceServices &services);

    bool isMainRequest(const webview::BridgeBody &body) const override;
    void mainMessage(const webview::BridgeBody &body) override;
    void cardPresence(webview::WebViewTab *tab, const webview::CardPresence &presence, bool present) override;
    void mainDocumentDidChange() override;

private:
    QPointer<VoiceServices> m_services;
};

} // namespace zelm::app
