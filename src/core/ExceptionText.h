#pragma once

#include <QString>

#include <exception>

namespace zelm {

// How a thrown failure reads in logs, telemetry and messages.
struct ExceptionText {
    // The text for anything that is no std::exception.
    QString unknown = QStringLiteral("Unknown error");
    // A JSON coding error reads as its own description rather than what()
    // (which adds its kind and the coding path).
    bool codingDescriptions = false;
};

// The text of `error`: what() of a std::exception (see ExceptionText for
// the coding errors), `how.unknown` otherwise; empty for no error.
QString describeException(const std::exception_ptr &error, const ExceptionText &how = {});

} // namespace zelm
