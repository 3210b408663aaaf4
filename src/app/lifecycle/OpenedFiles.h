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
    // Larger files are skipped like unreadable ones: an opened file is read
    // whole into memory.
    static constexpr std::int64_t maxFileBytes = 50LL * 1024 * 1024;

    std::vector<QuickLaunchPastedImage> images;
    std::vector<QuickLaunchDroppedFile> files;

    bool isEmpty() const { return images.empty() && files.empty(); }

    // Blocking file reads: call off the main thread. An image extension
    // (compared lower-cased) is loaded as an image; anything else, and an
    // image that does not load, is read as data with its MIME type.
    // Unreadable and oversized files are skipped.
    static OpenedFiles read(const QList<QUrl> &urls, std::int64_t maxBytes = maxFileBytes);
};

} // namespace zelm::app
