#pragma once

#include "core/json/AnyCodable.h"
#include "core/json/CodingError.h"

#include <stdexcept>
#include <string>

namespace zelm::api {

// A mutation or action that the backend carried out, whose answer does not
// decode as the call's result type. This is not a failed call: the write has
// happened, and calling again would apply it twice. Callers report it and
// never retry it automatically.
class AppliedAnswerUnreadable : public std::runtime_error {
public:
    AppliedAnswerUnreadable(std::string functionPath, coding::DecodingError cause, AnyCodable answer);

    const std::string &functionPath() const { return m_path; }
    const coding::DecodingError &cause() const { return m_cause; }
    // The answer as the backend sent it, for a caller that can still use
    // part of it. It may hold anything the function returns: never log it.
    const AnyCodable &answer() const { return m_answer; }

private:
    std::string m_path;
    coding::DecodingError m_cause;
    AnyCodable m_answer;
};

} // namespace zelm::api
