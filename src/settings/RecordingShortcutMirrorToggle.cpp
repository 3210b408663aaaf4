/*
 * Decides whether the mirror setting may change, passes an accepted value to `apply` and keeps the
 * reason for a refusal until the next attempt.
 */
#include "settings/RecordingShortcutMirrorToggle.h"

namespace zelm::settings {

void RecordingShortcutMirrorToggle::setMirroringSearch(
    bool mirror, bool currentValue, std::optional<Combination> independentShortcut,
    const std::function<shortcuts::ShortcutAssignmentPolicy()> &policy,
    const std::function<std::optional<Proposal>(const Combination &)> &makeProposal,
    const std::function<void(bool)> &apply)
{
    // Done before the comparison, so choosing the current value again also removes an old message.
    clearValidation();
    if (mirror == currentValue)
        return;
    // Turning the mirror on, or off without a combination of its own, is
    // never refused.
    if (mirror || !independentShortcut) {
        apply(mirror);
        return;
    }
    const std::optional<Proposal> proposal = makeProposal(*independentShortcut);
    if (!proposal) {
        m_message = QStringLiteral("Cannot read saved shortcut");
        return;
    }
    // A refusal returns without calling `apply`, so the mirror stays on.
    if (const std::optional<QString> refusal = policy().rejection(*proposal, shortcuts::HotkeyAction::startRecording)) {
        m_message = *refusal;
        return;
    }
    apply(false);
}

} // namespace zelm::settings
