/*
 * Builds an exception whose text names the path and the cause but not the answer.
 */
#include "backend/api/AppliedAnswerUnreadable.h"

namespace zelm::api {

// The base is initialised before the members, so the text reads both parameters before they are
// moved from.
AppliedAnswerUnreadable::AppliedAnswerUnreadable(std::string functionPath, coding::DecodingError cause,
                                                 AnyCodable answer)
    : std::runtime_error("applied, answer unreadable: " + functionPath + ": " + cause.what()),
      m_path(std::move(functionPath)), m_cause(std::move(cause)), m_answer(std::move(answer))
{}

} // namespace zelm::api
