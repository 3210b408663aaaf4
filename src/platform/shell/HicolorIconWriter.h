#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace zelm {

// Keeps a chosen application icon after the process ends: the image goes to
// the user's hicolor icon theme under the application's icon name, which
// the desktop prefers to the installed icon; no image removes it again.
class HicolorIconWriter {
public:
    // `dataHome`: $XDG_DATA_HOME; `iconName`: the desktop file's Icon=.
    HicolorIconWriter(QString dataHome, QString iconName);
    static HicolorIconWriter forThisApplication();

    // $XDG_DATA_HOME/icons/hicolor/512x512/apps/<name>.png
    QString iconPath() const;
    // True when the file now is what was asked (written atomically, or gone).
    bool write(const std::optional<QImage> &image) const;

private:
    QString m_dataHome;
    QString m_iconName;
};

} // namespace zelm
