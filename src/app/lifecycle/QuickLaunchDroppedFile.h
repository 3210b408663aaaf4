#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUuid>

namespace zelm::app {

// A file handed to the quick-launch panel as an attachment.
struct QuickLaunchDroppedFile {
    QUuid id;
    QUrl url;
    QString fileName;
    QString mimeType;
    QByteArray data;
};

} // namespace zelm::app
