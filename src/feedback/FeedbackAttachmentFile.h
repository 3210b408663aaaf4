#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zelm::feedback {

// A file picked or pasted as an attachment, read whole up to a size cap.
class FeedbackAttachmentFile {
public:
    struct Read {
        QByteArray data;
        std::optional<QString> error;
    };

    // Blocks: run on a worker. Reads at most cap + 1 bytes, so an endless
    // device or a huge file never fills memory.
    static Read read(const QString &path, qint64 cap);
    // "The file is larger than the 25 MB limit."
    static QString tooLargeText(qint64 cap);
};

} // namespace zelm::feedback
