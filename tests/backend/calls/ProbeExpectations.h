#pragma once

// What every typed call must send and answer, worked out from the function
// list in schema.json on its own: the tests' second reading of the list,
// beside the generator's.

#include "backend/api/ApiFunctions.h"
#include "core/json/AnyCodable.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelm::api::testing {

struct ListedArgument {
    std::string name;
    std::string type; // without "?"
    bool optional = false;
    bool secret = false;
};

struct ListedFunction {
    std::string path;
    std::string kind;
    std::vector<ListedArgument> arguments;
    std::optional<std::string> result; // "?" included
};

const std::vector<ListedFunction> &listedFunctions();
const ListedFunction &listedFunction(std::string_view path);

// The naming rule for typed calls: the module path split at "/" and "_",
// the first piece in lower case, every further piece capitalised with the
// rest in lower case, then the function name with a capital first letter.
std::string methodNameFor(std::string_view path);

// The argument object a probe of `mode` must send; none for a query without
// arguments.
std::optional<AnyCodable::Object> expectedArguments(const ListedFunction &f, ProbeMode mode);

// An answer of the result type, and the decoded result encoded again.
AnyCodable answerFor(const std::string &resultType);
std::string expectedResultJson(const std::string &resultType);
// An answer of a kind the result type cannot decode; none for AnyCodable.
std::optional<AnyCodable> wrongAnswerFor(const std::string &resultType);

// JSON text with numbers and member order made comparable.
std::string canonicalJson(const AnyCodable &value);
std::string canonicalJsonText(std::string_view json);

} // namespace zelm::api::testing
