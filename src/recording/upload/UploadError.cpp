/*
 * Gives upload failures their user-facing text. The text is composed once, when the error is
 * constructed, and kept by std::runtime_error, so description() just reads it back through what().
 */
#include "recording/upload/UploadError.h"

#include "core/ExceptionText.h"
#include "core/Coro.h"
#include "core/HttpTransportError.h"
#include "recording/store/RecordingError.h"

namespace zelm::recording {

namespace {
// The status matters for httpStatus alone: 503 gives "Recording upload failed (503). Please
// retry."
std::string textOf(UploadError::Kind kind, int status)
{
    switch (kind) {
    case UploadError::Kind::httpStatus:
        return "Recording upload failed (" + std::to_string(status) + "). Please retry.";
    case UploadError::Kind::unauthenticated: return "Please sign in to upload your recording.";
    case UploadError::Kind::invalidResponse: return "The recording upload returned an invalid response.";
    }
    // Reached when the value is none of the enumerators.
    return {};
}
} // namespace

UploadError::UploadError(Kind kind, int status) : std::runtime_error(textOf(kind, status)), m_kind(kind), m_status(status)
{
}

QString UploadError::description() const { return QString::fromStdString(what()); }

QString describeUploadFailure(const std::exception_ptr &error)
{
    // The upload's own errors describe themselves by what().
    return describeException(error, {.unknown = QStringLiteral("The operation couldn’t be completed.")});
}

} // namespace zelm::recording
