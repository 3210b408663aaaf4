#pragma once

#include "app/lifecycle/QuickLaunchDroppedFile.h"
#include "app/lifecycle/QuickLaunchPastedImage.h"

#include <QList>
#include <QUrl>

#include <cstdint>
#include <vector>

namespace zelm::app {

// Files opened with the application, read into attachments.
struct OpenedFiles {
    // Larger files are left out like unreadable ones: an opened file is read
    // whole into memory, and a message takes none larger.
    static constexpr std::int64_t maxFileBytes = quicklaunch::maxAttachmentBytes;

    std::vector<QuickLaunchPastedImage> images;
    std::vector<QuickLaunchDroppedFile> files;
    // What could not be read (or is too large), for the user to hear of.
    std::vector<quicklaunch::RefusedAttachment> refused;

    bool isEmpty() const { return images.empty() && files.empty(); }

    // Blocking file reads: call off the main thread. An image extension
    // (compared lower-cased) is loaded as an image; anything else, and an
    // image that does not load, is read as data with its MIME type.
    // Unreadable, oversized and non-local files are refused.
    static OpenedFiles read(const QList<QUrl> &urls, std::int64_t maxBytes = maxFileBytes);
};

} // namespace zelm::app
