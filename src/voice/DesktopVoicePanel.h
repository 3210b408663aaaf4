#pragma once

#include "core/Clock.h"
#include "core/TaskGuard.h"
#include "voice/CompactVoiceModel.h"
#include "voice/VoicePanelEnvironment.h"
#include "voice/VoiceRequests.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <chrono>

#include <memory>
#include <optional>

namespace zelm::voice {

// The one live voice call: opens, confirms, starts and ends calls on the web
// application's requests, keeps the hidden call page, relays its state, feed
// and level to the main tabs and chooses the call's surface (the page's call
// card or the compact control). Headless: every window, page and tab is
// reached through the environment. Main thread.
class DesktopVoicePanel : public QObject, private VoiceDocumentEvents {
    Q_OBJECT
public:
    // How long the call page may take to start answering.
    static constexpr auto loadTimeout = std::chrono::seconds(60);

    explicit DesktopVoicePanel(VoicePanelEnvironment env, QObject *parent = nullptr);
    ~DesktopVoicePanel() override;

    // What it reads and drives outside itself.
    const VoicePanelEnvironment &environment() const { return m_env; }

    // Public operations.
    bool hasSession() const { return m_callID.has_value(); }
    void show(const QString &requestJSON, const std::optional<QString> &origin);
    void endCall();
    void tearDown();
    void applyTheme(const QString &theme);
    void revealCall();
    void toggleMuteFromMenu();
    void retryLoading();

    // Menu accessors.
    std::optional<QUuid> menuCallID() const;
    QString menuStatus() const;
    bool menuMuted() const { return m_muted; }
    bool menuEnding() const { return m_ending; }

    // The main page's bridge.
    static bool handlesMainMessage(const BridgeBody &body) { return VoiceRequests::handlesMainMessage(body); }
    void handleMainMessage(const BridgeBody &body);
    void receiveCardPresence(QObject *tab, const CardPresence &presence, bool present);
    // The active tab or a tab's document changed.
    void mainDocumentDidChange() { updatePanelVisibility(); }
    // The recorder's state, or a start or stop in progress, changed.
    void recordingStateDidChange();
    // A window's visibility or the application's activity changed;
    // `activatedOrKey` for becoming active or a window becoming key.
    void windowsDidChange(bool activatedOrKey);

    // The page host's events (also for tests driving a fake document).
    VoiceDocumentEvents &documentEvents() { return *this; }

    // State, read by the app and by tests.
    std::optional<QUuid> callID() const { return m_callID; }
    bool ready() const { return m_ready; }
    bool documentFailed() const { return m_documentFailed; }
    bool ending() const { return m_ending; }
    bool live() const { return m_live; }
    bool muted() const { return m_muted; }
    QString connectionState() const { return m_connectionState; }
    std::optional<QString> origin() const { return m_origin; }
    std::optional<QJsonObject> request() const { return m_request; }
    std::optional<QString> contextJSON() const { return m_contextJSON; }
    std::optional<QString> feedJSON() const { return m_feedJSON; }
    std::optional<QString> stateJSON() const { return m_stateJSON; }
    std::optional<QString> levelJSON() const { return m_levelJSON; }
    bool documentExists() const { return m_document != nullptr; }
    bool keepsDocumentRunning() const { return m_keepRunning; }
    bool sheetShown() const { return m_sheetShown; }
    bool compactExists() const { return m_compact != nullptr; }
    QObject *cardDestination() const { return m_cardDestination; }
    std::optional<bool> darkAppearance() const { return m_dark; }

signals:
    // Every publication of the state (also posted as desktopVoiceStateChanged).
    void stateChanged();

private:
    // VoiceDocumentEvents
    bool decideNavigation(const QUrl &url, bool mainFrame) override;
    void navigationStarted() override;
    void navigationCommitted() override;
    void navigationFailed(bool superseded) override;
    void processEnded() override;
    void pageMessage(const QUrl &frameUrl, bool mainFrame, const BridgeBody &body) override;
    void mediaRequested(const QUrl &frameUrl, bool mainFrame, bool microphoneOnly,
                        std::function<void(bool)> decide) override;

    bool isCurrentSession() const;
    bool isVoicePage(const QUrl &url) const;
    bool isWebOrigin(const QUrl &url) const;
    bool autoStart() const;

    void createPanel();
    void loadDocument();
    QCoro::Task<void> runLoad(quint64 attempt, std::optional<quint64> generation);
    QCoro::Task<void> decideMicrophone(std::function<void(bool)> decide, quint64 generation, QUuid call);
    void showLoadError();
    void showFailureAlert();
    void showWindow();
    void showInvitation();
    void startPendingCall();
    void finishCall();
    void watchRecordingAvailability();
    void publishState();
    void dispatch(const QString &event, const QString &json);
    void broadcast(const QString &event, const QString &json, QObject *to = nullptr);
    void sendCommand(const QString &command, const std::optional<QString> &voice = std::nullopt);
    QObject *currentCardDestination() const;
    void updatePanelVisibility();
    CompactVoiceSnapshot compactSnapshot() const;
    void handleCompactAction(quint64 generation, const QUuid &call, CompactVoiceAction action);
    void acceptState(const BridgeBody &body);
    void acceptFeed(const BridgeBody &body);
    void acceptLevel(const BridgeBody &body);

    VoicePanelEnvironment m_env;
    TaskGuard m_guard;

    std::unique_ptr<VoiceCallDocument> m_document;
    std::unique_ptr<VoiceCompactSurface> m_compact;
    // A closed control kept until the turn after its call ended.
    std::unique_ptr<VoiceCompactSurface> m_closedCompact;
    std::optional<quint64> m_compactGeneration;
    ScopedTimer m_documentIdle;
    ScopedTimer m_endTimer;
    // The current load until it commits or fails.
    ScopedTimer m_loadTimeout;
    bool m_sheetShown = false;
    std::optional<QString> m_returnPath;
    bool m_documentFailed = false;
    std::optional<quint64> m_generation;
    bool m_ready = false;
    std::optional<QJsonObject> m_request;
    std::optional<QString> m_origin;
    QString m_connectionState = QStringLiteral("ended");
    std::optional<QUuid> m_callID;
    std::optional<QString> m_contextJSON;
    std::optional<QString> m_feedJSON;
    std::optional<QString> m_stateJSON;
    std::optional<QString> m_levelJSON;
    QPointer<QObject> m_cardDestination;
    std::optional<CardPresence> m_cardDestinationPresence;
    bool m_observingWindows = false;
    bool m_live = false;
    bool m_muted = false;
    bool m_ending = false;
    quint64 m_loadAttempt = 0;
    bool m_activity = false;
    quint64 m_recordingWatch = 0;
    std::optional<quint64> m_recordingWatchGeneration;
    bool m_keepRunning = true;
    std::optional<bool> m_dark;
    VoiceDocumentPlace m_place = VoiceDocumentPlace::none;
};

} // namespace zelm::voice
