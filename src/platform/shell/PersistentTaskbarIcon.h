#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>

namespace zelm {

// Keeps the chosen icon on the installed application after the process ends,
// writing only when the image changes. Main thread only.
class PersistentTaskbarIcon {
public:
    // Writes the image as the custom icon at the path (none removes it);
    // true on success.
    using WriteIcon = std::function<bool(const std::optional<QImage> &image, const QString &path)>;

    // `appPath`: where the custom icon goes (the user's icon theme file).
    PersistentTaskbarIcon(QString appPath, WriteIcon writeIcon);
    // The user's hicolor icon for this application.
    static WriteIcon defaultWriter();
    static QString defaultPath();

    // True when the installed application carries the wanted icon afterwards.
    bool apply(const std::optional<QImage> &image);

    bool applied() const { return m_applied; }

private:
    QString m_appPath;
    WriteIcon m_writeIcon;
    bool m_applied = false;
    std::optional<QByteArray> m_lastImageData;
};

} // namespace zelm
