#pragma once

namespace zelm::permissions {

// The application's answer to a quit request: quit now, stay, or answer
// later (settled with a Boolean).
enum class TerminationReply {
    now,
    cancel,
    later,
};

} // namespace zelm::permissions
