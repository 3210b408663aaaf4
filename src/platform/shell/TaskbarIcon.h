#pragma once

#include <QImage>

#include <memory>
#include <optional>

namespace zelm {

// The application's icon in the taskbar: the user's avatar in place of the
// standard icon, and a red recording dot over whichever shows. Main thread.
// Backends: LinuxTaskbarIcon (every window's icon, which taskbars and docks
// show, kept in the user's icon theme) and DummyTaskbarIcon (shows nothing).
class TaskbarIcon {
public:
    virtual ~TaskbarIcon() = default;

    // The avatar icon, or none for the application's own icon.
    virtual void setAvatar(const std::optional<QImage> &image) = 0;
    virtual void setRecording(bool recording) = 0;
    // Puts the avatar back after the application became regular again.
    virtual void restore() = 0;

    virtual std::optional<QImage> avatarImage() const = 0;
    virtual bool isRecording() const = 0;
    // The tile now shown over the icon (none: the icon itself shows).
    virtual std::optional<QImage> tileImage() const = 0;

    // The process's taskbar icon, owned by the service root: the one the
    // application installed, else a dummy (no window system to show it on).
    static TaskbarIcon &shared();
    // Puts `icon` in place for shared(); the root owns it from here on.
    static void install(std::unique_ptr<TaskbarIcon> icon);
};

} // namespace zelm
