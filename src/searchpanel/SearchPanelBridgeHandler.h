#pragma once

#include "searchpanel/SearchBridge.h"
#include "searchpanel/SearchPanelEnvironment.h"
#include "searchpanel/SearchPanelRecorder.h"

namespace zelm::searchpanel {

class DesktopSearchPanel;

// What the search page's "callNative" actions do: the app's own services
// (recording, settings, updates, the clipboard, the browser, the recovery
// menu) answered here, the panel's page and window handed to the panel.
// Made by the panel it serves, which outlives it. Main thread.
class SearchPanelBridgeHandler final : public SearchBridgeTarget {
public:
    SearchPanelBridgeHandler(DesktopSearchPanel &panel, const SearchPanelEnvironment &env,
                             SearchPanelRecorder &recorder);

    static webview::BridgeRecorderState bridgeState(recording::AudioRecorder::State state);

    bool isVisible() const override;
    bool panelExists() const override;
    bool webViewExists() const override;
    bool isReady() const override;
    bool filesReady() const override;
    webview::BridgeRecorderState recorderState() const override;

    void recordWebIntent(const QString &documentID, const QString &reason) override;
    void requestDeploymentReload(const QString &documentID) override;
    void voiceMessage(const webview::BridgeBody &body) override;
    void pageReady() override;
    void hide() override;
    void requestContext() override;
    void fileConsumed(const QString &document, const QString &id) override;
    void pageFilesReady() override;
    void showRecordingRecoveryMenu(const webview::BridgeBody &anchor) override;
    void showTranscriptOverlay() override;
    void openSettings() override;
    void checkForUpdates() override;
    void forwardIntent(const QString &json) override;
    void navigate(const QString &path) override;
    void setHeight(double height) override;
    void recorderCommand(const QString &command) override;
    void repushRecordingState() override;
    void capture(platform::CaptureMode mode) override;
    void writeClipboard(const QString &text) override;
    void openExternal(const QUrl &url) override;
    void setTheme(const QString &theme) override;

private:
    DesktopSearchPanel &m_panel;
    const SearchPanelEnvironment &m_env;
    SearchPanelRecorder &m_recorder;
};

} // namespace zelm::searchpanel
