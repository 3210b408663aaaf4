#pragma once

#include "core/Clock.h"
#include "platform/drag/DragPromiseSource.h"
#include "platform/drag/FolderWrites.h"

#include <QDBusConnection>
#include <QObject>

namespace zelm::platform {

// Ark's promise (KDE's archive manager, on X11 and Wayland alike): its drags
// name a D-Bus object of Ark's (service and path) whose
// org.kde.ark.DndExtract.extractSelectedFilesTo(folder) extracts what is
// dragged into that folder once the call has returned.
class ArkDragExtraction final : public QObject, public DragPromiseSource {
public:
    static constexpr const char *serviceFormat = "application/x-kde-ark-dndextract-service";
    static constexpr const char *pathFormat = "application/x-kde-ark-dndextract-path";

    ArkDragExtraction(Scheduler &scheduler, FolderWrites::Timing timing,
                      QDBusConnection connection = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    bool promises(const QMimeData &data) const override;
    FilePromiseReceivers receivers(const QMimeData &data, const QString &folder) override;

private:
    Scheduler &m_scheduler;
    FolderWrites::Timing m_timing;
    QDBusConnection m_connection;
};

} // namespace zelm::platform
