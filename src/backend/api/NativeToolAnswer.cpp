/*
 * Turns the answer of a request step into success or a failure text, testing its shape first, then
 * "success", then "error".
 */
#include "backend/api/NativeToolAnswer.h"

namespace zelm::api {

NativeToolAnswer readNativeToolAnswer(const AnyCodable &answer, NativeToolStep step)
{
    if (!answer.object())
        return {false, "Invalid response format"};
    const AnyCodable *success = answer.find("success");
    // Success wins over an "error" in the same answer, which is then dropped.
    if (success && success->boolean() == true)
        return {true, {}};
    if (const AnyCodable *error = answer.find("error"); error && error->string())
        return {false, *error->string()};
    return {false, step == NativeToolStep::MarkExecuting ? "Failed to mark executing" : "Failed to submit result"};
}

} // namespace zelm::api
