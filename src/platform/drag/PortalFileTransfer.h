#pragma once

#include "platform/drag/DragPromiseSource.h"

#include <QDBusConnection>
#include <QObject>

namespace zelm::platform {

// The desktop portal's file transfer, the promise of drags out of sandboxed
// applications: the drag carries "application/vnd.portal.filetransfer"
// with a key, and the documents portal's RetrieveFiles(key) names the files
// (exported for this app where it runs sandboxed itself).
class PortalFileTransfer final : public QObject, public DragPromiseSource {
public:
    static constexpr const char *transferFormat = "application/vnd.portal.filetransfer";
    static constexpr const char *service = "org.freedesktop.portal.Documents";
    static constexpr const char *path = "/org/freedesktop/portal/documents";
    // The portal's answer is awaited as long as the drop waits for files.
    static constexpr int answerTimeoutMs = 15'000;

    explicit PortalFileTransfer(QDBusConnection connection = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    bool promises(const QMimeData &data) const override;
    FilePromiseReceivers receivers(const QMimeData &data, const QString &folder) override;

private:
    QDBusConnection m_connection;
};

} // namespace zelm::platform
