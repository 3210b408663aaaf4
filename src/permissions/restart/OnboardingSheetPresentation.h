#pragma once

#include "core/MissingDependencies.h"
#include "permissions/restart/TerminationReply.h"

#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>

namespace zelm::permissions {

// The request flag that opens the onboarding sheet (the permissions
// model's "onboarding shown"): read and written through these functions.
struct OnboardingRequestFlag {
    std::function<bool()> read;
    std::function<void(bool)> write;

    QStringList missing() const
    {
        return MissingDependencies(QStringLiteral("OnboardingRequestFlag"))
            .require("read", read)
            .require("write", write)
            .names();
    }
};

// Whether the onboarding sheet is on screen, and its part in quitting. The
// sheet never blocks a quit. A quit attempt that starts while the sheet is
// involved is recorded: a dismissal during it leaves the request on; when
// the quit is refused the sheet comes back under a new identity, when it
// goes ahead the request is turned off (without completing the onboarding).
// Calls that carry an earlier presentation's identity are ignored. Main
// thread.
class OnboardingSheetPresentation : public QObject {
    Q_OBJECT
public:
    enum class Decision { evaluating, cancelled, deferred };
    struct QuitAttempt {
        QUuid id;
        Decision decision = Decision::evaluating;
    };

    explicit OnboardingSheetPresentation(QObject *parent = nullptr);

    static OnboardingSheetPresentation &shared();

    // Observed: each change is signalled.
    QUuid presentationID() const { return m_presentationID; }
    bool isDismissing() const { return m_isDismissing; }

    std::optional<QuitAttempt> quitAttempt() const { return m_quitAttempt; }
    bool hasAppeared() const { return m_hasAppeared; }
    bool isAttached() const { return m_source.has_value(); }

    // The sheet's shown state for presentation `id`: read...
    bool isShown(const QUuid &id) const;
    // ... and written by the sheet (false: it was taken down). Writing true
    // does nothing: only the request flag opens the sheet.
    void setShown(const QUuid &id, bool shown);

    // From the sheet of presentation `id`.
    void didAppear(const QUuid &id);
    void didDismiss(const QUuid &id);
    // Escape: closes the onboarding and turns its request off.
    void dismiss(const QUuid &id);

    // `owner` names who attached: a later attachment replaces an earlier
    // one, and an owner's detach only ends its own.
    void attach(OnboardingRequestFlag source, const void *owner = nullptr);
    // The request flag changed (not for its first value).
    void sourceDidChange();
    void detach(const void *owner = nullptr);

    // The quit path, in order: before its own decision (an attempt id while
    // the sheet is involved); with the final answer; when a deferred quit is
    // settled.
    std::optional<QUuid> beginTermination();
    void didDecideTermination(TerminationReply reply, const std::optional<QUuid> &attempt);
    void didReplyToTermination(bool proceed);

Q_SIGNALS:
    void presentationIDChanged(const QUuid &id);
    void isDismissingChanged(bool dismissing);

private:
    bool sourceIsOn() const;
    void setSource(bool value);
    void setDismissing(bool dismissing);
    void invalidatePresentation();
    void recoverCancelledPresentationIfNeeded();
    void finishAcceptedTermination();

    QUuid m_presentationID = QUuid::createUuid();
    bool m_isDismissing = false;
    std::optional<OnboardingRequestFlag> m_source;
    const void *m_sourceOwner = nullptr;
    bool m_hasAppeared = false;
    bool m_didFinishDismissal = false;
    std::optional<QuitAttempt> m_quitAttempt;
};

} // namespace zelm::permissions
