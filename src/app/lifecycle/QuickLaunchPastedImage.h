#pragma once

#include <QImage>
#include <QUuid>

namespace zelm::app {

// An image handed to the quick-launch panel as an attachment.
struct QuickLaunchPastedImage {
    QUuid id;
    QImage image;
};

} // namespace zelm::app
