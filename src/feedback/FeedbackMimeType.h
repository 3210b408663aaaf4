#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zelm::feedback {

class FeedbackMimeType {
public:
    // MIME type of a file: by the name's last extension, else by the bytes
    // (PNG, JPEG, GIF, ISO base media by brand), else
    // "application/octet-stream".
    static QString of(const QByteArray &data, const std::optional<QString> &fileName);
};

} // namespace zelm::feedback
