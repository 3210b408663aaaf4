#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

namespace zelm {

class TrayController;
class Scheduler;

// An invisible, zero-size widget inside the main window's content whose only
// job is to hand the menu-bar controller the action that opens the settings
// window. Each time it is shown it installs a fresh action.
class TraySettingsBridge : public QWidget {
    Q_OBJECT
public:
    // All required of the running app (missing() names those left empty).
    struct Dependencies {
        TrayController *controller = nullptr;
        // Opens the settings window or brings it forward.
        std::function<void()> openSettings;
        // The main window, or nullptr.
        std::function<QWidget *()> existingMainWindow;
        // Keeps the coming activation from bringing the main window forward.
        std::function<void()> suppressMainWindowAutoShowOnNextActivate;
        Scheduler *scheduler = nullptr;

        QStringList missing() const;
    };

    explicit TraySettingsBridge(Dependencies dependencies, QWidget *parent = nullptr);

    // What the bridge installs (also what "Settings…" runs).
    void openSettingsFromMenu() { openSettings(m_deps); }
    // The same for a tray that starts before the main window's content:
    // settings open, and a main window that was hidden stays hidden.
    static void openSettings(const Dependencies &dependencies);

protected:
    void showEvent(QShowEvent *event) override;

private:
    Dependencies m_deps;
};

} // namespace zelm
