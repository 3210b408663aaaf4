/*
 * Carries a recording or upload failure as an exception whose kind picks its message at
 * construction, so kind() and description() agree for the object's whole life.
 */
#pragma once

#include <QString>

#include <stdexcept>

namespace zelm::recording {

// Failures of recording with a user-facing description.
class MacRecordingError : public std::runtime_error {
public:
    enum class Kind { recordingFailed, uploadFailed };

    explicit MacRecordingError(Kind kind)
        : std::runtime_error(kind == Kind::recordingFailed ? "Failed to start recording" : "Failed to upload recording"),
          m_kind(kind)
    {
    }
    static MacRecordingError recordingFailed() { return MacRecordingError(Kind::recordingFailed); }
    static MacRecordingError uploadFailed() { return MacRecordingError(Kind::uploadFailed); }

    Kind kind() const { return m_kind; }
    // The text is the one handed to std::runtime_error, read back as UTF-8.
    QString description() const { return QString::fromUtf8(what()); }

private:
    Kind m_kind;
};

} // namespace zelm::recording
