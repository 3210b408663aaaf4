#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace zelm::recording {

// A failed exchange with the audio endpoints; the description is what the
// queue stores and shows for a failed upload.
class UploadError : public std::runtime_error {
public:
    enum class Kind { httpStatus, unauthenticated, invalidResponse };

    static UploadError httpStatus(int status) { return UploadError(Kind::httpStatus, status); }
    static UploadError unauthenticated() { return UploadError(Kind::unauthenticated, 0); }
    static UploadError invalidResponse() { return UploadError(Kind::invalidResponse, 0); }

    Kind kind() const { return m_kind; }
    // Only for httpStatus.
    int status() const { return m_status; }
    QString description() const;

private:
    UploadError(Kind kind, int status);

    Kind m_kind;
    int m_status;
};

// An answer whose body is not the record it should be.
class UploadDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file to send could not be opened.
class UploadFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user-facing text of any failure an upload can throw.
QString describeUploadFailure(const std::exception_ptr &error);

} // namespace zelm::recording
