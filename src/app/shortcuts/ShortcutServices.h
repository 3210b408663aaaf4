#pragma once

#include "shortcuts/GlobalHotkeyManager.h"

#include <QObject>
#include <QString>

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

// What the start-recording shortcut runs. Until the recording session is
// wired into the app it is empty and the shortcut only logs; the recording
// session's wiring sets it.
void setShortcutRecordingStarter(std::function<void()> start);

// The quick-launch panel the summon, capture and launcher-page shortcuts
// act on; until it is set they only log.
struct ShortcutQuickLaunch {
    // While the web search panel is not there, the quick-launch panel is the
    // launcher of the desktop shell as well.
    bool servesDesktopShell = false;
    std::function<bool()> isVisible;
    std::function<void()> toggle;
    std::function<void()> startRecording;
    std::function<void(const QString &path)> navigate;
    std::function<void(shortcuts::HotkeyCaptureMode mode)> capture;
};
void setShortcutQuickLaunch(ShortcutQuickLaunch panel);

// The web search panel, the desktop shell's launcher (filled by its owner).
struct ShortcutSearchPanel {
    std::function<bool()> isVisible;
    std::function<void()> show;
    std::function<void()> hide;
    std::function<void()> startRecording;
    std::function<void(const QString &action)> sendShortcut;
    std::function<void(const QString &path)> navigate;
};
void setShortcutSearchPanel(ShortcutSearchPanel panel);

} // namespace zelm::app
