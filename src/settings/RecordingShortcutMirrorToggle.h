#pragma once

#include "shortcuts/ShortcutAssignmentPolicy.h"

#include <QString>

#include <functional>
#include <optional>

namespace zelm::settings {

// The model behind "Same as Search Zelm": turning it off is refused, with
// the reason, when Start Recording's own combination would be rejected.
class RecordingShortcutMirrorToggle {
public:
    using Combination = shortcuts::ShortcutAssignmentPolicy::Combination;
    using Proposal = shortcuts::ShortcutAssignmentPolicy::Proposal;

    std::optional<QString> validationMessage() const { return m_message; }
    void clearValidation() { m_message.reset(); }

    // `independentShortcut`: Start Recording's own combination, if it has
    // one. `policy` is asked only when needed.
    void setMirroringSearch(bool mirror, bool currentValue, std::optional<Combination> independentShortcut,
                            const std::function<shortcuts::ShortcutAssignmentPolicy()> &policy,
                            const std::function<std::optional<Proposal>(const Combination &)> &makeProposal,
                            const std::function<void(bool)> &apply);

private:
    std::optional<QString> m_message;
};

} // namespace zelm::settings
