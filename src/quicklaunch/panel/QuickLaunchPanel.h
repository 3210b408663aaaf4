#pragma once

#include "quicklaunch/model/QuickLaunchAttachments.h"
#include "quicklaunch/model/QuickLaunchDataSource.h"
#include "quicklaunch/model/QuickLaunchRecording.h"
#include "quicklaunch/panel/QuickLaunchMicrophone.h"
#include "quicklaunch/panel/QuickLaunchRecorder.h"
#include "quicklaunch/panel/QuickLaunchSearchPanel.h"
#include "quicklaunch/views/QuickLaunchWindow.h"

#include "core/Clock.h"
#include "core/TaskGuard.h"
#include "design/ColorScheme.h"
#include "platform/capture/ScreenCapture.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace zelm {
class UserDefaults;
}

namespace zelm::quicklaunch {


// The quick-launch panel ("the launcher"): a frameless tool window on top
// of everything, without a taskbar entry, that takes the keyboard. It owns
// the window, shows, hides, toggles and destroys it, keeps the data source
// running from the window's building to its destruction, runs the chosen
// row, starts recordings and takes screen captures into it. While the
// desktop shell is the interface, its web search panel plays this role and
// the entries forward there. Main thread.
class QuickLaunchPanel final : public QObject {
    Q_OBJECT
public:
    using Metadata = QMap<QString, QString>;

    struct Dependencies {
        QuickLaunchDataSource::Dependencies dataSource;
        Scheduler *scheduler = nullptr;
        UserDefaults *defaults = nullptr;

        // The desktop shell is the interface: its search panel stands in.
        std::function<bool()> isDesktopShell;

        std::function<bool()> isConnected;
        std::function<bool()> isSynced;

        // Screen capture: none means not available on this computer.
        std::function<bool()> captureAvailable;
        std::function<QCoro::Task<platform::CaptureOutcome>(platform::CaptureMode)> capture;
        std::function<void()> openCaptureSettings;

        // The main window and its web app.
        std::function<void()> showMainWindow;
        std::function<void()> navigateHome;
        std::function<void(const QString &id, const QString &title)> navigateToThread;
        std::function<void(const QString &path)> navigateToPath;
        std::function<void()> createAndOpenDocument;
        std::function<void()> startSignIn;
        // http and https only (checked here first).
        std::function<void(const QUrl &)> openExternalUrl;
        std::function<void(const QString &)> copyText;
        // The desktop prefers dark (for switching away from "system").
        std::function<bool()> prefersDark;

        // New chat and new task jobs; they bring the main window forward.
        std::function<void(const QString &query, const std::vector<QImage> &images,
                           const std::vector<QuickLaunchDroppedFile> &files)>
            newChat;
        std::function<void(const QString &query)> newTask;

        std::function<void(const QString &event, const Metadata &metadata)> track;
        std::function<void(const QString &message)> logError;
        std::function<void(const QString &message)> tellUser;

        // The view's extras.
        std::function<ColorScheme()> colorScheme;
        // Optional: the permission indicators shown in the input row; none
        // when unset.
        std::function<QWidget *(QWidget *parent)> makeIndicators;
        // The assigned shortcut of a row's action, as the user reads it.
        std::function<std::optional<QString>(const QuickLaunchResult &)> shortcutFor;

        // The required members left empty (the running app fills all but
        // the optional ones; a test leaves out what it does not look at).
        QStringList missing() const;
    };

    // `microphone`, `recorder` and `searchPanel` outlive the panel.
    QuickLaunchPanel(Dependencies dependencies, QuickLaunchMicrophone &microphone, QuickLaunchRecorder &recorder,
                     QuickLaunchSearchPanel &searchPanel, QObject *parent = nullptr);
    ~QuickLaunchPanel() override;

    bool isVisible() const;
    bool exists() const { return m_window != nullptr; }
    void show();
    void hide();
    void toggle();
    void resetForAuthenticationBoundary();
    void refocusSearchField();
    void navigateToPage(const QString &path);
    // Files opened with the app: the launcher opens with them. Those
    // `refused` by the reader, those over the size and those beyond the
    // number a message takes are left out, and the user is told which.
    void openWithFiles(std::vector<QuickLaunchPastedImage> images, std::vector<QuickLaunchDroppedFile> files,
                       std::vector<RefusedAttachment> refused = {});
    void startRecordingInPanel();
    // The recorder changed state (its owner calls this on every change).
    void recorderChanged();
    // Something the open launcher shows changed elsewhere (the stored
    // recordings, the shortcuts): it is redrawn.
    void refresh();
    void performCapture(platform::CaptureMode mode);
    // Sign-out requested: the panel goes.
    void destroyPanel();
    // Runs a chosen row: most close the panel first, then act, then bring
    // the main window forward; recording and captures keep it.
    void runSelection(const QuickLaunchResult &result, const QString &query, const std::vector<QImage> &images,
                      const std::vector<QuickLaunchDroppedFile> &files);
    // The new-chat and new-task shortcuts while the panel is open.
    bool runCreationShortcut(bool newTask);

    QuickLaunchDataSource &dataSource() { return *m_dataSource; }
    // The window while it exists (for tests and the app's grabs).
    QWidget *window() const;

    // Applied to the window now and later.
    void setColorScheme(ColorScheme scheme);
    // The desktop asks for less motion (the recording dot holds still).
    void setReduceMotion(bool reduce);
    bool reduceMotion() const { return m_reduceMotion; }

Q_SIGNALS:
    void visibilityChanged(bool visible);

private:
    class ViewActions;
    enum class StartRoute { menuSelection, requestedPanel };
    struct PendingStart {
        QUuid id;
        StartRoute route;
        // Held up by the microphone permission: a grant continues it.
        bool waitingForMicrophone = false;
    };

    void hidePanel();
    void ensurePanelFocus();
    void buildWindow();
    void navigate(const QString &path);
    void showMainWindow();
    void switchTheme();
    void openContent(const QuickLaunchContentNode &node);

    void startRecording(StartRoute route);
    void continueRecordingStart(PendingStart attempt);
    void beginRecording(PendingStart attempt);
    void recordingDidStart(PendingStart attempt);
    bool isCurrent(const PendingStart &attempt) const;
    QCoro::Task<void> askMicrophoneThenContinue(PendingStart attempt);
    QCoro::Task<void> captureInto(platform::CaptureMode mode, bool hidLauncher);
    void continueRecordingAfterMicrophonePermission();
    void continuePendingRecordingAfterMicrophonePermission();
    void dismissMicrophonePermission();
    void microphoneChanged();
    void watchMicrophone();
    void showIfHidden();

    void track(const QString &event, const Metadata &metadata = {});

    Dependencies m_deps;
    QuickLaunchMicrophone &m_microphone;
    QuickLaunchRecorder &m_recorder;
    QuickLaunchSearchPanel &m_searchPanel;
    std::unique_ptr<QuickLaunchDataSource> m_dataSource;
    QPointer<QuickLaunchWindow> m_window;
    std::optional<PendingStart> m_pendingStart;
    std::vector<QuickLaunchPastedImage> m_pendingImages;
    std::vector<QuickLaunchDroppedFile> m_pendingFiles;
    ColorScheme m_scheme = ColorScheme::light;
    bool m_reduceMotion = false;
    std::uint64_t m_shows = 0;
    // Looks for a microphone while the prompt asks for one; none without a
    // scheduler.
    std::unique_ptr<ScopedTimer> m_microphoneWatch;
    TaskGuard m_guard;
};

} // namespace zelm::quicklaunch
