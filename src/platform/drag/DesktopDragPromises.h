#pragma once

#include "platform/drag/DragPromiseSource.h"

#include <memory>
#include <vector>

namespace zelm::platform {

// The promises this desktop's drags can carry, each kept by its own
// backend: the desktop portal's file transfer, Ark's extraction request,
// and X Direct Save where the app runs on an X11 display. A drag that also names files this computer
// can read is a plain file drop, whatever else it offers.
class DesktopDragPromises final : public DragPromiseSource {
public:
    explicit DesktopDragPromises(std::vector<std::unique_ptr<DragPromiseSource>> backends);
    ~DesktopDragPromises() override;

    // The app's instance (a ServiceRoot instance): the portal and Ark on the
    // session bus and, on X11, direct save.
    static DesktopDragPromises &shared();

    bool promises(const QMimeData &data) const override;
    FilePromiseReceivers receivers(const QMimeData &data, const QString &folder) override;

    // A file URL in the drag names a file that exists here.
    static bool namesLocalFiles(const QMimeData &data);

private:
    std::vector<std::unique_ptr<DragPromiseSource>> m_backends;
};

} // namespace zelm::platform
