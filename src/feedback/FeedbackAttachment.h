#pragma once

#include <QString>

#include <optional>

namespace zelm::feedback {

struct FeedbackAttachment {
    enum class State { uploading, uploaded, failed };

    QString id; // upper-case UUID, made when the attachment is added
    QString fileName;
    State state = State::uploading;
    std::optional<QString> storageId;
};

} // namespace zelm::feedback
