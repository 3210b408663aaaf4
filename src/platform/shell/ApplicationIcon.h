#pragma once

#include <QIcon>
#include <QImage>

#include <optional>

namespace zelm {

// The application's icon as the desktop shows it: every window's icon, which
// taskbars and docks use. The runtime icon (an avatar, say) replaces the
// default; a tile picture (the icon with a recording dot) is shown over both.
class ApplicationIcon {
public:
    // `defaultIcon`: the application's own icon.
    explicit ApplicationIcon(QIcon defaultIcon);

    // The icon installed with the application ("zelm-assistant" in the icon
    // theme), else the window icon the application set at start.
    static QIcon installedIcon();

    // None restores the default icon.
    void setRuntimeIcon(const std::optional<QImage> &image);
    std::optional<QImage> runtimeIcon() const { return m_runtime; }
    // None shows the runtime (or default) icon again.
    void setTileImage(const std::optional<QImage> &image);
    std::optional<QImage> tileImage() const { return m_tile; }

    // The image the runtime icon currently stands for (the runtime icon, or
    // the default icon at `side` pixels).
    QImage currentIconImage(int side) const;
    // The icon now set on the application.
    QIcon shownIcon() const;

private:
    void apply();

    QIcon m_default;
    std::optional<QImage> m_runtime;
    std::optional<QImage> m_tile;
};

} // namespace zelm
