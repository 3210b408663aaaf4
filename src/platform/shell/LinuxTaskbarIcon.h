#pragma once

#include "platform/shell/TaskbarIcon.h"

#include <QColor>

namespace zelm {

class ApplicationIcon;
class PersistentTaskbarIcon;

// The taskbar icon on Linux: the icon every window carries, which taskbars
// and docks show (ApplicationIcon), with the avatar also kept in the user's
// icon theme (PersistentTaskbarIcon) so it stays after the process ends.
class LinuxTaskbarIcon final : public TaskbarIcon {
public:
    // The recording dot's colours: its fill and the ring around it.
    struct RecordingDot {
        QColor fill;
        QColor ring;
    };

    // `icon` and `persistent` outlive this object.
    LinuxTaskbarIcon(ApplicationIcon &icon, PersistentTaskbarIcon &persistent, RecordingDot dot);

    void setAvatar(const std::optional<QImage> &image) override;
    void setRecording(bool recording) override;
    void restore() override;

    std::optional<QImage> avatarImage() const override { return m_avatar; }
    bool isRecording() const override { return m_recording; }
    std::optional<QImage> tileImage() const override { return m_tile; }

    // `base` at 128 × 128 points with the recording dot (for the tile).
    QImage recordingTile(const QImage &base) const;

private:
    void redraw();

    ApplicationIcon &m_icon;
    PersistentTaskbarIcon &m_persistent;
    RecordingDot m_dot;
    std::optional<QImage> m_avatar;
    bool m_recording = false;
    std::optional<QImage> m_tile;
};

} // namespace zelm
