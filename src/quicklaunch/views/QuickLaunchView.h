#pragma once

#include "quicklaunch/model/QuickLaunchRecording.h"
#include "quicklaunch/model/QuickLaunchViewModel.h"
#include "quicklaunch/views/QuickLaunchPalette.h"
#include "quicklaunch/views/QuickLaunchRecoveryPlayerView.h"
#include "quicklaunch/views/QuickLaunchViewActions.h"

#include "core/TaskGuard.h"
#include "design/ColorScheme.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QMessageBox;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace zelm::quicklaunch {

class QuickLaunchRowList;
class QuickLaunchTextField;

// The launcher's content: the input row, then (by mode) the offline notice,
// the microphone prompt, an interrupted recording to recover, or the search
// view with its attachments, recording sections, composer bar and rows.
// Rebuilt from the view model whenever it or the data source changes.
class QuickLaunchView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 560;
    static constexpr int maxListHeight = 320;

    struct Dependencies {
        QuickLaunchViewModel *model = nullptr;
        QuickLaunchDataSource *dataSource = nullptr;
        // Optional, as the panel passes on its own (required there):
        // empty reads as synced, capture allowed, no shortcut shown and
        // nothing told.
        std::function<bool()> isSynced;
        // Screen capture is allowed on this computer now; read at drawing.
        std::function<bool()> captureAvailable;
        // The assigned shortcut of a row's action as the user reads it;
        // none when the row has no shortcut or it is not assigned.
        std::function<std::optional<QString>(const QuickLaunchResult &)> shortcutFor;
        // Tells the user something the panel could not do (files left out).
        std::function<void(const QString &message)> tellUser;
        // Optional: the permission indicators of the input row; none when
        // empty.
        std::function<QWidget *(QWidget *parent)> makeIndicators;
        // Optional: asks before something is deleted; true to go ahead. Empty: a
        // message box over the panel.
        std::function<bool(QWidget *parent, const QString &title, const QString &text)> confirmDelete;
        // Optional: plays a recording in the recovery view; empty: its WAV on
        // the default output.
        QuickLaunchRecoveryPlayerView::PlayerFactory makePlayer;
        // Drives the player's progress; empty: the system scheduler.
        Scheduler *scheduler = nullptr;
    };

    // "m:ss" of whole seconds, minutes not wrapped into hours.
    static QString durationText(double seconds);

    QuickLaunchView(Dependencies dependencies, std::unique_ptr<QuickLaunchViewActions> actions, ColorScheme scheme,
                    QWidget *parent = nullptr);
    ~QuickLaunchView() override;

    QuickLaunchTextField &textField() const { return *m_field; }
    void setColorScheme(ColorScheme scheme);
    // The desktop asks for less motion: the recording dot stops pulsing.
    void setReduceMotion(bool reduce);
    bool reduceMotion() const { return m_reduceMotion; }
    // A capture handed over while the panel exists: attached once.
    void injectImage(const QImage &image);
    // Rebuilds now (tests; the view also rebuilds on its own turn).
    void refreshNow();
    // Rebuilds on the next turn: something it shows changed (the stored
    // recordings, the shortcuts).
    void refreshSoon() { scheduleRefresh(); }
    // A drag with files or an image is over the launcher.
    bool isDragTargeted() const { return m_dragTargeted; }
    // A modal question is open over the panel.
    bool isAsking() const { return m_asking; }
    // The player of the recording being recovered, while it is shown.
    QuickLaunchRecoveryPlayerView *recoveryPlayer() const { return m_player; }
    void focusField();
    // Pause or resume, stop, or delete (asked first).
    void performRecordingCommand(int command);
    // The recorder changed state: seen at once, so a delete question never
    // outlives its recording.
    void recorderChanged();

Q_SIGNALS:
    // The content's height changed: the window follows.
    void contentResized();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void scheduleRefresh();
    void rebuild();
    void clearBody();
    void addDivider();
    QWidget *offlineNotice();
    QWidget *microphonePrompt();
    QWidget *recoveryView(const QuickLaunchRecording &recording);
    QWidget *attachmentStrip();
    QWidget *errorRow(const QString &message);
    QWidget *composerBar();
    QWidget *sectionLabel(const QString &text);
    void addRows(bool signInOnly);
    void openFilePicker();
    // Reads the files on a worker and attaches them; a drop checks their
    // extensions, the picker offered only allowed ones.
    QCoro::Task<void> readPicked(QStringList paths, bool fromDrop);
    void setDragTargeted(bool targeted);
    QWidget *recordingsSection(const std::optional<QString> &focusedId);
    QDateTime wallNow() const;
    // Asks `title`; runs `onYes` once the user agrees (never after the view
    // is gone). `question`, when given, holds the box while it is up.
    void confirmThen(const QString &title, const QString &text, std::function<void()> onYes,
                     QPointer<QMessageBox> *question = nullptr);
    // Reads the recorder's state; notes the end of a recording.
    void observeRecorder();
    std::vector<QuickLaunchRecording> partialRecordings() const;
    bool hasStoredRecordings() const;
    void applyPalette();

    Dependencies m_deps;
    std::unique_ptr<QuickLaunchViewActions> m_actions;
    QuickLaunchPalette m_palette;
    ColorScheme m_scheme;
    QWidget *m_inputRow = nullptr;
    QLabel *m_logo = nullptr;
    QPointer<QWidget> m_indicators;
    QuickLaunchTextField *m_field = nullptr;
    QToolButton *m_clear = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    QScrollArea *m_scroll = nullptr;
    QuickLaunchRowList *m_list = nullptr;
    QuickLaunchRowList *m_commandList = nullptr;
    QWidget *m_dropOverlay = nullptr;
    bool m_dragTargeted = false;
    // When the recording's dot appeared: its pulse runs on across rebuilds.
    qint64 m_pulseOrigin = 0;
    QPointer<QuickLaunchRecoveryPlayerView> m_player;
    QString m_playerRecordingId;
    QTimer m_tick;
    bool m_refreshQueued = false;
    bool m_reduceMotion = false;
    bool m_asking = false;
    bool m_syncingField = false;
    RecorderState m_lastRecorderState = RecorderState::idle;
    // Recordings seen ending; a delete question belongs to the count it was asked at.
    std::uint64_t m_recordingsEnded = 0;
    QPointer<QMessageBox> m_recordingQuestion;
    TaskGuard m_guard;
};

} // namespace zelm::quicklaunch
