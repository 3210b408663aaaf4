#pragma once

#include "shortcuts/GlobalHotkeyManager.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace zelm::platform {
class KeyGrabber;
}

namespace zelm::app {

// The global shortcuts of the running app: the manager over this
// computer's key grabs, its handlers wired to the main window, navigation,
// telemetry and the notification centre. One per process (a ServiceRoot
// instance). Main thread.
class ShortcutServices : public QObject {
    Q_OBJECT
public:
    ShortcutServices();
    ~ShortcutServices() override;

    static ShortcutServices &shared();

    shortcuts::GlobalHotkeyManager &manager() { return *m_manager; }

    // At launch (again when launching finished: the second call does
    // nothing).
    void start();

    // The quick-launch shortcut as text for the onboarding; empty when
    // the global shortcuts are off or it has no combination.
    QString summonDisplay() const;

private:
    // Where the shortcuts work now, for the log.
    QString reach() const;

    std::unique_ptr<platform::KeyGrabber> m_grabber;
    QString m_reach;
    // Owned by the root, made after the grabber; it holds the grabber
    // guarded, so the grabber may go first.
    shortcuts::GlobalHotkeyManager *m_manager = nullptr;
};

// Brings the main window forward on the screen under the pointer, making it
// again when there is none (placed once it exists). The tray uses it too.
void surfaceMainWindowOnActiveScreen();

// The recording session as the shortcuts see it: summon reads its state
// while the launcher shows (recording or paused hides the launcher, idle
// starts a recording), and the start-recording shortcut starts one.
class ShortcutRecorder {
public:
    virtual ~ShortcutRecorder() = default;
    virtual shortcuts::HotkeyRecorderState state() const = 0;
    virtual void startWithPermissions() = 0;
};
// Installed by the recording services with the page's recorder bridge
// (installRecordingBridge), so the app cannot have one without the other.
// Null takes it away again. Before that, summon reads idle and the
// start-recording shortcut only logs.
void setShortcutRecorder(ShortcutRecorder *recorder);

// The quick-launch panel the summon, capture and launcher-page shortcuts
// act on.
class ShortcutQuickLaunch {
public:
    virtual ~ShortcutQuickLaunch() = default;
    // While the web search panel is not there, the quick-launch panel is the
    // launcher of the desktop shell as well.
    virtual bool servesDesktopShell() const = 0;
    virtual bool isVisible() const = 0;
    virtual void toggle() = 0;
    virtual void startRecording() = 0;
    virtual void navigate(const QString &path) = 0;
    virtual void capture(shortcuts::HotkeyCaptureMode mode) = 0;
};
// Installed by the quick-launch services (installQuickLaunch); it outlives
// the shortcuts' use of it. Until then the shortcuts that need it only log.
void setShortcutQuickLaunch(ShortcutQuickLaunch *panel);

// The web search panel, the desktop shell's launcher.
class ShortcutSearchPanel {
public:
    virtual ~ShortcutSearchPanel() = default;
    virtual bool isVisible() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void startRecording() = 0;
    virtual void sendShortcut(const QString &action) = 0;
    virtual void navigate(const QString &path) = 0;
};
// Installed by the search panel's services (installSearchPanelServices);
// until then the shortcuts that need it only log.
void setShortcutSearchPanel(ShortcutSearchPanel *panel);

// The recorder and panels the shortcuts act on that are not installed yet,
// for the root's check once the app is assembled.
QStringList missingShortcutNeighbours();

} // namespace zelm::app
