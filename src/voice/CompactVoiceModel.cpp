/*
 * Turns a call snapshot and the pointer and focus state into what the compact control shows,
 * offers and does. State enters through setters that share one compare-and-notify path, while
 * texts, enabled states and ring strength are computed from the stored values on each request. An
 * activation passes through the same enabled check and action choice that the queries expose, so
 * display and behaviour follow the same rules.
 */
#include "voice/CompactVoiceModel.h"

#include <algorithm>

namespace zelm::voice {

CompactVoicePresentation compactPresentation(bool hasSession, bool ending, bool appActive,
                                             const std::optional<QString> &origin, bool compactHasFocus)
{
    if (!hasSession || ending)
        return CompactVoicePresentation::hidden;
    // Only the composer origin can hide a running call; a call with no origin compares unequal and
    // stays compact.
    if (origin == QStringLiteral("composer") && appActive && !compactHasFocus)
        return CompactVoicePresentation::hidden;
    return CompactVoicePresentation::compact;
}

CompactVoiceModel::CompactVoiceModel(CompactVoiceSnapshot snapshot, QObject *parent)
    : QObject(parent), m_snapshot(std::move(snapshot))
{
}

template <class T> void CompactVoiceModel::assign(T &field, const T &value)
{
    // Returning on equal values keeps repeated updates, such as an unchanged level, from emitting
    // a signal.
    if (field == value)
        return;
    field = value;
    emit changed();
}

void CompactVoiceModel::setSnapshot(const CompactVoiceSnapshot &snapshot) { assign(m_snapshot, snapshot); }
void CompactVoiceModel::setLevel(double level) { assign(m_level, level); }
void CompactVoiceModel::setAvatar(const QImage &avatar) { assign(m_avatar, avatar); }
void CompactVoiceModel::setHovered(std::optional<CompactVoiceControl> control) { assign(m_hovered, control); }
void CompactVoiceModel::setPressed(std::optional<CompactVoiceControl> control) { assign(m_pressed, control); }
void CompactVoiceModel::setFocused(std::optional<CompactVoiceControl> control) { assign(m_focused, control); }
void CompactVoiceModel::setKeyboardFocusActive(bool active) { assign(m_keyboardFocusActive, active); }

QString CompactVoiceModel::status() const
{
    // The order sets precedence: a call that is ending, failed and muted reads as ending, and a
    // failed one hides its muted state.
    if (m_snapshot.ending)
        return QStringLiteral("Ending call");
    if (m_snapshot.failed)
        return m_snapshot.canRetry ? QStringLiteral("Call interrupted. Try again")
                                   : QStringLiteral("Call interrupted. Return to Zelm");
    if (m_snapshot.muted)
        return QStringLiteral("Microphone muted");
    return m_snapshot.status;
}

bool CompactVoiceModel::canMute() const { return m_snapshot.live && !m_snapshot.ending; }

bool CompactVoiceModel::enabled(CompactVoiceControl control) const
{
    // The microphone needs a live call, while the other two controls stay enabled until the call
    // is ending.
    return control == CompactVoiceControl::microphone ? canMute() : !m_snapshot.ending;
}

CompactVoiceAction CompactVoiceModel::actionFor(CompactVoiceControl control) const
{
    switch (control) {
    case CompactVoiceControl::microphone:
        return CompactVoiceAction::toggleMute;
    case CompactVoiceControl::nimbet:
        // A failed call that cannot be retried falls back to returning to the call.
        return m_snapshot.failed && m_snapshot.canRetry ? CompactVoiceAction::retry : CompactVoiceAction::returnToCall;
    case CompactVoiceControl::end:
        break;
    }
    return CompactVoiceAction::end;
}

bool CompactVoiceModel::activate(CompactVoiceControl control, const Feedback &feedback,
                                 const ActionHandler &action) const
{
    if (!enabled(control))
        return false;
    // Action and call ID are copied before the feedback runs, so a snapshot change made during it
    // cannot redirect the action to another call.
    const CompactVoiceAction chosen = actionFor(control);
    const QUuid call = m_snapshot.callID;
    if (feedback)
        feedback();
    if (action)
        action(call, chosen);
    return true;
}

double CompactVoiceModel::activityRingOpacity(bool reduceMotion) const
{
    if (!m_snapshot.live || m_snapshot.failed)
        return 0;
    if (reduceMotion)
        return 0.1;
    if (m_level <= 0)
        return 0.08;
    // A level of 0.5 gives 0.08 + 0.06 = 0.14; levels above 1 are capped, so the result stays at
    // or below 0.20.
    return 0.08 + 0.12 * std::min(m_level, 1.0);
}

} // namespace zelm::voice

#include "moc_CompactVoiceModel.cpp"
