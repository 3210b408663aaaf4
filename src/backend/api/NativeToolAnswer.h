#pragma once

#include "core/json/AnyCodable.h"

#include <string>

namespace zelm::api {

// Which answer is read: the claim of a request or the submission of its result.
enum class NativeToolStep { MarkExecuting, SubmitResult };

// What the device-tool service takes from the answer of
// "nativeTools/requests:markExecuting" or "nativeTools/requests:submitResult".
struct NativeToolAnswer {
    bool success = false;
    // Why the step failed; empty on success.
    std::string failure;
};

// Success only for an object whose "success" is the boolean true ("true" as
// a string is a failure). A failure is explained by a string "error", or else
// by the step's own text; an answer that is no object is an invalid format.
NativeToolAnswer readNativeToolAnswer(const AnyCodable &answer, NativeToolStep step);

} // namespace zelm::api
