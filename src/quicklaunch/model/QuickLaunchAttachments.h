#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>
#include <QUuid>

namespace zelm::quicklaunch {

// An image pasted into or captured for the launcher.
struct QuickLaunchPastedImage {
    QUuid id;
    QImage image;
};

// A file dropped on or opened with the launcher.
struct QuickLaunchDroppedFile {
    QUuid id;
    QUrl url;
    QString fileName;
    QString mimeType;
    QByteArray data;
};

} // namespace zelm::quicklaunch
