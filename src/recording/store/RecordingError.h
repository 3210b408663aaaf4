/*
 * An exception for two recording failures; its kind picks a fixed sentence that the
 * std::runtime_error base holds and description() returns as a QString.
 */
#pragma once

#include <QString>

#include <stdexcept>

namespace zelm::recording {

// Failures of recording with a user-facing description.
class RecordingError : public std::runtime_error {
public:
    enum class Kind { recordingFailed, uploadFailed };

    // Only recordingFailed is tested, so a further Kind would carry the upload text until this
    // expression covers it.
    explicit RecordingError(Kind kind)
        : std::runtime_error(kind == Kind::recordingFailed ? "Failed to start recording" : "Failed to upload recording"),
          m_kind(kind)
    {
    }
    static RecordingError recordingFailed() { return RecordingError(Kind::recordingFailed); }
    static RecordingError uploadFailed() { return RecordingError(Kind::uploadFailed); }

    Kind kind() const { return m_kind; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    Kind m_kind;
};

} // namespace zelm::recording
