#pragma once

#include <stdexcept>
#include <string>

namespace zelm::realtime {

// A server message that breaks the protocol: not JSON, a missing or mistyped
// field, an out-of-order version, an answer to a request never made. The
// description names fields and kinds only, never values, so it can be logged.
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace zelm::realtime
