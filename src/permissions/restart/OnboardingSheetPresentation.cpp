/*
 * Decides whether the sheet counts as shown: the request flag is on, the identity is current and
 * no dismissal is under way. A presentation ends in invalidatePresentation(), which clears the
 * quit state and hands out a new identity, so late calls with the old one fall through. A quit
 * runs beginTermination(), then didDecideTermination() and, after a deferred answer,
 * didReplyToTermination(); the sheet's dismissal reports can come in between.
 */
#include "permissions/restart/OnboardingSheetPresentation.h"

#include "core/ServiceRoot.h"

namespace zelm::permissions {

OnboardingSheetPresentation::OnboardingSheetPresentation(QObject *parent) : QObject(parent) {}

OnboardingSheetPresentation &OnboardingSheetPresentation::shared()
{
    return ServiceRoot::current().instance<OnboardingSheetPresentation>(
        [] { return std::make_unique<OnboardingSheetPresentation>(); });
}

bool OnboardingSheetPresentation::sourceIsOn() const { return m_source && m_source->read && m_source->read(); }

void OnboardingSheetPresentation::setSource(bool value)
{
    if (m_source && m_source->write)
        m_source->write(value);
}

void OnboardingSheetPresentation::setDismissing(bool dismissing)
{
    if (m_isDismissing == dismissing)
        return;
    m_isDismissing = dismissing;
    Q_EMIT isDismissingChanged(dismissing);
}

bool OnboardingSheetPresentation::isShown(const QUuid &id) const
{
    return sourceIsOn() && id == m_presentationID && !m_isDismissing;
}

void OnboardingSheetPresentation::setShown(const QUuid &id, bool shown)
{
    if (shown || id != m_presentationID)
        return;
    if (m_quitAttempt && sourceIsOn()) {
        // Taken down during a quit attempt: the request stays on.
        setDismissing(true);
        // The refusal and the end of the dismissal may both be in already, so recovery is tried
        // here too.
        recoverCancelledPresentationIfNeeded();
        return;
    }
    // The flag goes off before the identity changes: the sheet reads it on that signal and would
    // open again if it were still on.
    setSource(false);
    invalidatePresentation();
}

void OnboardingSheetPresentation::didAppear(const QUuid &id)
{
    if (id == m_presentationID)
        m_hasAppeared = true;
}

void OnboardingSheetPresentation::didDismiss(const QUuid &id)
{
    if (id != m_presentationID || !m_quitAttempt || !(m_hasAppeared || m_isDismissing))
        return;
    m_hasAppeared = false;
    m_didFinishDismissal = true;
    recoverCancelledPresentationIfNeeded();
}

void OnboardingSheetPresentation::dismiss(const QUuid &id)
{
    if (id != m_presentationID)
        return;
    // Unlike setShown(), this turns the request off even during a quit attempt.
    setSource(false);
    invalidatePresentation();
}

void OnboardingSheetPresentation::attach(OnboardingRequestFlag source, const void *owner)
{
    m_source = std::move(source);
    m_sourceOwner = owner;
}

void OnboardingSheetPresentation::sourceDidChange()
{
    // Turning on needs nothing here; the sheet's own sync() opens it under the current identity.
    if (m_source && !sourceIsOn())
        invalidatePresentation();
}

void OnboardingSheetPresentation::detach(const void *owner)
{
    if (owner && owner != m_sourceOwner)
        return; // attached again since, by someone else
    // Cleared before the new identity is signalled, so isShown() is already false for whoever asks
    // then.
    m_source.reset();
    m_sourceOwner = nullptr;
    invalidatePresentation();
}

std::optional<QUuid> OnboardingSheetPresentation::beginTermination()
{
    if (!sourceIsOn())
        return std::nullopt;
    const bool finishedDismissal = m_quitAttempt && m_didFinishDismissal;
    if (!m_hasAppeared && !m_isDismissing && !finishedDismissal)
        return std::nullopt; // requested, not on screen yet
    // An attempt still evaluating or deferred is handed out again with the same id, so a second
    // quit request joins it; after a refusal a new id is made.
    if (m_quitAttempt && m_quitAttempt->decision != Decision::cancelled)
        return m_quitAttempt->id;
    m_quitAttempt = QuitAttempt{QUuid::createUuid(), Decision::evaluating};
    return m_quitAttempt->id;
}

void OnboardingSheetPresentation::didDecideTermination(TerminationReply reply, const std::optional<QUuid> &attempt)
{
    if (!attempt || !m_quitAttempt || m_quitAttempt->id != *attempt)
        return;
    // The request went off while the app was deciding, so there is nothing left to bring back,
    // whatever the answer.
    if (!sourceIsOn()) {
        invalidatePresentation();
        return;
    }
    switch (reply) {
    case TerminationReply::cancel:
        m_quitAttempt->decision = Decision::cancelled;
        recoverCancelledPresentationIfNeeded();
        return;
    case TerminationReply::later:
        m_quitAttempt->decision = Decision::deferred;
        return;
    case TerminationReply::now:
        break;
    }
    finishAcceptedTermination();
}

void OnboardingSheetPresentation::didReplyToTermination(bool proceed)
{
    if (!m_quitAttempt || m_quitAttempt->decision != Decision::deferred)
        return;
    if (proceed) {
        finishAcceptedTermination();
        return;
    }
    m_quitAttempt->decision = Decision::cancelled;
    recoverCancelledPresentationIfNeeded();
}

void OnboardingSheetPresentation::invalidatePresentation()
{
    // All state is reset before the first signal, so a slot that reads it back sees the new
    // presentation complete.
    m_quitAttempt.reset();
    m_hasAppeared = false;
    m_didFinishDismissal = false;
    const bool wasDismissing = m_isDismissing;
    m_isDismissing = false;
    m_presentationID = QUuid::createUuid();
    // The new identity first, so nobody sees the old one shown again.
    Q_EMIT presentationIDChanged(m_presentationID);
    if (wasDismissing)
        Q_EMIT isDismissingChanged(false);
}

void OnboardingSheetPresentation::recoverCancelledPresentationIfNeeded()
{
    // The events may come in a different order each time. Example: a quit begins, the sheet is
    // closed (dismissing), the app answers cancel, then didDismiss() arrives. Now all conditions
    // hold, and with the request still on the new identity is shown.
    if (m_quitAttempt && m_quitAttempt->decision == Decision::cancelled && m_isDismissing && m_didFinishDismissal)
        invalidatePresentation();
}

void OnboardingSheetPresentation::finishAcceptedTermination()
{
    // The app is quitting: the request goes off, the onboarding is not completed.
    setSource(false);
    invalidatePresentation();
}

} // namespace zelm::permissions

#include "moc_OnboardingSheetPresentation.cpp"
