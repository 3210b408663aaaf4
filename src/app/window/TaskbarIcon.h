#pragma once

#include <QColor>
#include <QImage>

#include <optional>

namespace zelm {

class ApplicationIcon;
class PersistentTaskbarIcon;

// The application's runtime icon: the user's avatar in place of the
// standard icon, and a red recording dot over whichever shows. On Linux the
// "Dock tile" is the icon every window carries, which taskbars and docks
// show. No instances; main thread only.
class TaskbarIcon {
public:
    TaskbarIcon() = delete;

    // The avatar icon, or none for the application's own icon.
    static void setAvatar(const std::optional<QImage> &image);
    static void setRecording(bool recording);
    // Puts the avatar back after the application became regular again.
    static void restore();
    // The avatar tile with its borders, 512 × 512; none when rendering fails.
    static std::optional<QImage> nimbetImage(const std::optional<QImage> &avatar, const QColor &accent, bool tintFill);

    static std::optional<QImage> avatarImage();
    static bool isRecording();
    // The tile now shown over the icon (none: the icon itself shows).
    static std::optional<QImage> tileImage();
    // `base` at 128 × 128 points with the recording dot (for the tile).
    static QImage recordingTile(const QImage &base);

    // Environment: where the icon is shown and kept; the process's own
    // objects when unset (tests pass theirs). Like the avatar and the dot,
    // they belong to the service root: a nested root starts without them.
    static void setApplicationIcon(ApplicationIcon *icon);
    static void setPersistentIcon(PersistentTaskbarIcon *icon);

private:
    static void redraw();
};

} // namespace zelm
