#pragma once

#include "desktop/tray/TrayButtonState.h"
#include "core/MissingDependencies.h"
#include "desktop/tray/TrayCommands.h"
#include "platform/tray/StatusItem.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelm {

class TrayActionItem;
class TrayBadge;
class TrayCallView;
class TrayRecording;
class TrayUpdateDriver;
class TrayVoicePanel;
class NotificationCenter;
class Scheduler;
namespace auth {
class AuthModel;
class WebSessionGeneration;
} // namespace auth

// Owns the application's status item (the tray icon): its picture, its
// tooltip and its menu, kept current from the session, the recording, the
// voice call and the notification badge. Started once; stays until quit.
// Main thread.
class TrayController : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        auth::AuthModel *authModel = nullptr;
        auth::WebSessionGeneration *webSession = nullptr;
        TrayRecording *recording = nullptr;
        TrayVoicePanel *voicePanel = nullptr;
        TrayBadge *badge = nullptr;
        TrayCommands commands;
        Scheduler *scheduler = nullptr;
        NotificationCenter *notifications = nullptr;
        std::function<std::unique_ptr<platform::StatusItem>()> makeStatusItem;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("TrayController"))
                .require("authModel", authModel)
                .require("webSession", webSession)
                .require("recording", recording)
                .require("voicePanel", voicePanel)
                .require("badge", badge)
                .require("scheduler", scheduler)
                .require("notifications", notifications)
                .require("makeStatusItem", makeStatusItem)
                .names();
        }
    };

    explicit TrayController(Dependencies dependencies, QObject *parent = nullptr);
    ~TrayController() override;

    // The ServiceRoot instance, assembled by the app (app/tray): the real
    // session, the system tray (or the dummy), and the neighbours installed
    // so far.
    static TrayController &shared();

    // Creates the status item, starts observing and builds the menu. A
    // second call does nothing.
    void start();
    // The voice panel the call rows read, when it exists; before start().
    void setVoicePanel(TrayVoicePanel *panel);
    // Closes the menu when it is open.
    void closePopover();

    // Installed by TraySettingsBridge. Without it (no settings window in
    // this build) the menu has no "Settings…" row.
    void setOpenSettings(std::function<void()> openSettings);
    bool hasOpenSettings() const { return static_cast<bool>(m_openSettings); }
    // Neighbours installed after construction (the quit controller, panels).
    TrayCommands &commands() { return m_deps.commands; }

    // The status item's menu opens and closes.
    void menuWillOpen();
    void menuDidClose();

    platform::StatusItem *statusItem() const { return m_statusItem.get(); }
    bool isTracking() const { return m_isTracking; }
    TrayUpdateDriver *updateDriver() const { return m_updateDriver.get(); }
    const TrayButtonState &buttonState() const { return m_buttonState; }
    // " 1:05 " while a recording runs or is paused, else empty.
    const QString &buttonTitle() const { return m_buttonTitle; }
    // What the tray shows on hover: "Zelm menu", with the recording time.
    QString toolTip() const;
    // "Recording · 1:05" or "Paused · 1:05".
    QString recordingHeaderTitle() const;
    // Idle recorder, neither starting nor stopping.
    bool canLeaveRecording() const;

    static QString recordingTitle(int minutes, int seconds);

    static const QString recordingHeaderKey;
    static const QString callRowKey;

private:
    using Entry = platform::StatusMenuEntry;

    void observeAccount(int generation);
    void contentChanged();
    void rebuildMenu();
    void addRecordingControls(std::vector<Entry> &entries);
    std::shared_ptr<TrayActionItem> add(const QString &title, const QString &symbol, const QString &key,
                                           std::vector<Entry> &to, std::function<void()> action);
    Entry submenu(const QString &title, const QString &symbol, const QString &menuTitle,
                  std::vector<Entry> rows) const;
    void refreshButton(const TrayButtonState &state);
    void refreshBadgeDot(bool hasBadge);
    bool isSignedIn() const;
    // Runs a neighbour's operation, or says once that it is not installed.
    void run(const char *what, const std::function<void()> &operation);

    Dependencies m_deps;
    std::unique_ptr<platform::StatusItem> m_statusItem;
    int m_accountObservationGeneration = 0;
    bool m_accountChangePending = false;
    bool m_isTracking = false;
    bool m_hasRecordingHeader = false;
    QPointer<TrayCallView> m_callView;
    quint64 m_voiceObserver = 0;
    std::function<void()> m_openSettings;
    std::unique_ptr<TrayUpdateDriver> m_updateDriver;
    TrayButtonState m_buttonState;
    QString m_buttonTitle;
    std::optional<bool> m_iconHasBadge;
    std::vector<std::string> m_toldMissing;
};

} // namespace zelm
