/*
 * Puts several sources of promised files behind one DragPromiseSource. promises() accepts a drag
 * when a backend claims it and none of its URLs names an existing local file, and receivers()
 * passes the drop to the first backend that claims it. shared() builds the backend list for the
 * app's own instance.
 */
#include "platform/drag/DesktopDragPromises.h"

#include "core/ServiceRoot.h"
#include "platform/drag/ArkDragExtraction.h"
#include "platform/drag/PortalFileTransfer.h"
#include "platform/drag/XdsDragPromises.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <chrono>

namespace zelm::platform {

namespace {
// A source that saves after the drag ended (an archive manager extracting)
// is done once its files have stood still this long; the drop waits for
// them no longer than it waits for any promise.
constexpr FolderWrites::Timing sourceWrites{std::chrono::seconds(1), std::chrono::seconds(15)};
} // namespace

DesktopDragPromises::DesktopDragPromises(std::vector<std::unique_ptr<DragPromiseSource>> backends)
    : m_backends(std::move(backends))
{
}

DesktopDragPromises::~DesktopDragPromises() = default;

DesktopDragPromises &DesktopDragPromises::shared()
{
    return ServiceRoot::current().instance<DesktopDragPromises>([] {
        std::vector<std::unique_ptr<DragPromiseSource>> backends;
        // The order is a priority: a drag claimed by several backends goes to the earliest, so the
        // portal comes before Ark and Ark before direct save.
        backends.push_back(std::make_unique<PortalFileTransfer>());
        backends.push_back(std::make_unique<ArkDragExtraction>(Scheduler::system(), sourceWrites));
        // create() may give nothing, and the list then holds just the portal and Ark.
        if (auto xds = XdsDragPromises::create(Scheduler::system(), sourceWrites))
            backends.push_back(std::move(xds));
        return std::make_unique<DesktopDragPromises>(std::move(backends));
    });
}

bool DesktopDragPromises::namesLocalFiles(const QMimeData &data)
{
    if (!data.hasUrls())
        return false;
    const QList<QUrl> urls = data.urls();
    // One existing file is enough. A file URL whose path is not found here does not count, so a
    // drag with only such URLs can still be taken as a promise.
    return std::any_of(urls.begin(), urls.end(),
                       [](const QUrl &url) { return url.isLocalFile() && QFileInfo::exists(url.toLocalFile()); });
}

bool DesktopDragPromises::promises(const QMimeData &data) const
{
    const bool promised = std::any_of(m_backends.begin(), m_backends.end(),
                                      [&](const auto &backend) { return backend->promises(data); });
    // The file check reads the disk, so it comes second and runs only for drags that a backend
    // claims.
    return promised && !namesLocalFiles(data);
}

FilePromiseReceivers DesktopDragPromises::receivers(const QMimeData &data, const QString &folder)
{
    for (const auto &backend : m_backends) {
        if (backend->promises(data))
            return backend->receivers(data, folder);
    }
    // No backend claims the drag, so there is nothing to wait for.
    return {};
}

} // namespace zelm::platform
