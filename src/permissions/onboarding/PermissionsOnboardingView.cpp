/*
 * Rebuilds the page from current state after a change: handlers update the step, the skipped set
 * or the identity, and render() gathers fresh inputs from the manager, the callbacks and these
 * members. Button presses come back through three lambdas into the move, skip and primary-action
 * methods. The identity runs beside this: refreshIdentityAccount() notices an account change,
 * followIdentity() opens a subscription under a new epoch, and onIdentityValue() takes an answer
 * just while that epoch and account still hold. The manager and the defaults are dereferenced
 * unchecked, so both must be set.
 */
#include "permissions/onboarding/PermissionsOnboardingView.h"

#include "backend/realtime/ClientError.h"
#include "backend/realtime/ConvexClient.h"
#include "core/ExceptionText.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/UserDefaults.h"
#include "permissions/PermissionsManager.h"
#include "permissions/PermissionsOnboardingPreference.h"
#include "permissions/onboarding/PermissionsOnboardingContent.h"

#include <QShowEvent>
#include <QVBoxLayout>

namespace zelm::permissions {

namespace {
const Logger viewLogger("permissions-onboarding");
} // namespace

using platform::PermissionStatus;

PermissionsOnboardingView::PermissionsOnboardingView(Dependencies dependencies, QWidget *parent)
    : QWidget(parent), m_deps(std::move(dependencies)),
      m_capabilities(allPermissionCapabilities.begin(), allPermissionCapabilities.end())
{
    Q_ASSERT(m_deps.permissions && m_deps.defaults);
    setObjectName(QStringLiteral("PermissionsOnboardingView"));
    m_stepIndex = PermissionsOnboardingPreference::currentStepIndex(m_capabilities, *m_deps.defaults);
    // The stored index may not fit the list; with 3 steps, -1 or 3 both become 0. capability()
    // indexes without a check and relies on this.
    if (m_stepIndex < 0 || m_stepIndex >= int(m_capabilities.size()))
        m_stepIndex = 0;
    m_skipped = PermissionsOnboardingPreference::skippedCapabilities(*m_deps.defaults);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Starts with empty inputs; the render() that ends the constructor supplies the real ones. The
    // page must exist before the connections below, since their handlers use m_content.
    m_content = new PermissionsOnboardingContent(
        {}, {[this] { moveToPreviousStep(); }, [this] { skipCurrentStep(); }, [this] { performPrimaryAction(); }},
        m_deps.artworkLoader, m_deps.scheduler ? *m_deps.scheduler : Scheduler::system(), this);
    layout->addWidget(m_content);

    PermissionsManager *manager = m_deps.permissions;
    connectGuarded(manager, &PermissionsManager::statusChanged, this, viewLogger, "PermissionsOnboardingView.status",
                   [this] { render(); });
    connectGuarded(manager, &PermissionsManager::permissionRequestInFlightChanged, this, viewLogger,
                   "PermissionsOnboardingView.inFlight", [this] { render(); });
    connectGuarded(manager, &PermissionsManager::screenRecordingNeedsRestartChanged, this, viewLogger,
                   "PermissionsOnboardingView.restart", [this] { render(); });
    // The cached user lives in the defaults: a change may be another account.
    connectGuarded(m_deps.defaults, &UserDefaults::changed, this, viewLogger, "PermissionsOnboardingView.defaults",
                   [this] { accountMayHaveChanged(); });
    render();
}

PermissionsOnboardingView::~PermissionsOnboardingView()
{
    // m_alive is still valid while this body runs, so the epoch is what turns away an answer
    // arriving during cancel(). Once the members are gone, the weak pointer in the callbacks takes
    // over.
    ++m_identityEpoch;
    m_identitySubscription.cancel();
}

void PermissionsOnboardingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as un-minimizing; the refresh is for
    // shows made by the program.
    if (event->spontaneous())
        return;
    m_deps.permissions->checkAllPermissions();
    refreshIdentityAccount();
    render();
}

void PermissionsOnboardingView::setColorScheme(ColorScheme scheme)
{
    m_content->setColorScheme(scheme);
}

void PermissionsOnboardingView::setReduceMotion(bool reduce)
{
    m_content->setReduceMotion(reduce);
}

void PermissionsOnboardingView::track(const QString &name, const Metadata &metadata)
{
    if (m_deps.track)
        m_deps.track(name, metadata);
}

std::optional<OnboardingIdentity::Account> PermissionsOnboardingView::currentAccount() const
{
    return m_deps.currentAccount ? m_deps.currentAccount() : std::nullopt;
}

// Tied to the step on display: a pending screen-recording restart doesn't change the button on
// other steps, and a granted status overrides the manager's flag.
bool PermissionsOnboardingView::needsRestart() const
{
    return capability() == PermissionCapability::screenRecording
        && m_deps.permissions->status(capability()) != PermissionStatus::granted
        && m_deps.permissions->screenRecordingNeedsRestart();
}

// Compares with the account as it is now, not the remembered m_identityAccount, so a stale name
// disappears even before refreshIdentityAccount() has run.
std::optional<OnboardingIdentity> PermissionsOnboardingView::visibleIdentity() const
{
    if (m_identity && m_identity->isCurrent(currentAccount()))
        return m_identity;
    return std::nullopt;
}

std::optional<QImage> PermissionsOnboardingView::visibleCachedAvatar() const
{
    // The cached picture is a stopgap until the first decoded answer. The leading test matters
    // because two empty optionals compare equal, which would otherwise let a signed-out state
    // through.
    if (m_identityAccount && m_identityAccount == currentAccount() && !m_didResolveIdentity)
        return m_cachedAvatar;
    return std::nullopt;
}

void PermissionsOnboardingView::render()
{
    PermissionsOnboardingContent::Inputs inputs;
    inputs.capability = capability();
    for (PermissionCapability step : m_capabilities)
        inputs.statuses.insert(step, m_deps.permissions->status(step));
    inputs.skipped = m_skipped;
    inputs.requestInFlight = m_deps.permissions->permissionRequestInFlight();
    inputs.needsRestart = needsRestart();
    inputs.didTryShortcut = m_didTryShortcut;
    inputs.shortcutDisplay = m_deps.shortcutDisplay ? m_deps.shortcutDisplay() : QString();
    inputs.shortcutProblem = m_deps.shortcutProblem ? m_deps.shortcutProblem() : QString();
    if (const auto identity = visibleIdentity()) {
        inputs.agentName = identity->name;
        inputs.artworkURL = identity->artworkURL;
    }
    inputs.cachedAvatar = visibleCachedAvatar();
    inputs.capabilities = m_capabilities;
    m_content->setInputs(std::move(inputs));
}

// Ignores an index outside the list, so Back on the first step (0 - 1 = -1) does nothing. The step
// is stored before m_stepIndex changes, and the closing render() shows the new step whatever the
// store's change signal has drawn meanwhile.
void PermissionsOnboardingView::moveToStep(int index)
{
    if (index < 0 || index >= int(m_capabilities.size()) || index == m_stepIndex)
        return;
    PermissionsOnboardingPreference::setCurrentStep(m_capabilities[std::size_t(index)], *m_deps.defaults);
    m_stepIndex = index;
    render();
}

void PermissionsOnboardingView::moveToPreviousStep()
{
    moveToStep(m_stepIndex - 1);
}

void PermissionsOnboardingView::moveToNextStep()
{
    // With 4 steps, index 3 finishes instead of asking moveToStep() for 4, which it would ignore.
    if (m_stepIndex == int(m_capabilities.size()) - 1) {
        finishOnboarding();
        return;
    }
    moveToStep(m_stepIndex + 1);
}

void PermissionsOnboardingView::finishOnboarding()
{
    m_deps.permissions->completePermissionsOnboarding();
    Q_EMIT dismissRequested();
}

void PermissionsOnboardingView::skipCurrentStep()
{
    // Read first, because moveToNextStep() changes what capability() returns. m_skipped is this
    // view's own copy, loaded once at construction, so it's updated beside the manager; skipping a
    // step twice leaves the set unchanged.
    const PermissionCapability step = capability();
    m_deps.permissions->skipPermissionsOnboardingStep(step);
    m_skipped.insert(step);
    moveToNextStep();
}

void PermissionsOnboardingView::performPrimaryAction()
{
    // Tested before the status: a step needing a restart isn't granted yet, so it would otherwise
    // fall through to another permission request.
    if (needsRestart()) {
        restartApplication();
        return;
    }
    const PermissionCapability step = capability();
    const PermissionStatus status = m_deps.permissions->status(step);
    // On a granted step the main button simply moves on, or finishes on the last one. No event is
    // tracked for that.
    if (status == PermissionStatus::granted) {
        moveToNextStep();
        return;
    }
    track(QStringLiteral("mac_permissions_onboarding_step_action"),
          {{QStringLiteral("capability"), rawValue(step)}, {QStringLiteral("status"), platform::rawValue(status)}});
    m_deps.permissions->requestOrOpenSettings(step);
}

// The step is stored before requestRestart is called, because that call may end the process.
void PermissionsOnboardingView::restartApplication()
{
    const PermissionCapability step = capability();
    track(QStringLiteral("mac_permissions_onboarding_restart_requested"),
          {{QStringLiteral("capability"), rawValue(step)}});
    // Resume on this step after the relaunch.
    PermissionsOnboardingPreference::setCurrentStep(step, *m_deps.defaults);
    if (m_deps.requestRestart)
        m_deps.requestRestart();
}

void PermissionsOnboardingView::quickLaunchShortcutTriggered()
{
    // Counts once, on the accessibility step, after the permission is granted. Later firings
    // return early, so the event is tracked a single time per view.
    if (capability() != PermissionCapability::accessibility || m_didTryShortcut
        || m_deps.permissions->status(PermissionCapability::accessibility) != PermissionStatus::granted)
        return;
    m_didTryShortcut = true;
    track(QStringLiteral("mac_permissions_onboarding_shortcut_tried"));
    render();
}

void PermissionsOnboardingView::accountMayHaveChanged()
{
    refreshIdentityAccount();
    render();
}

// Brings the remembered account in line with the current one. No account before or after: nothing
// to do. A different account, or none now: identity and picture are dropped and the subscription
// is replaced. The same account: the cached picture is re-read while no answer has arrived, so
// repeated calls don't reopen the subscription.
void PermissionsOnboardingView::refreshIdentityAccount()
{
    const auto current = currentAccount();
    if (!current && !m_identityAccount)
        return;
    if (current != m_identityAccount) {
        m_identity.reset();
        m_cachedAvatar.reset();
        m_didResolveIdentity = false;
        m_identityAccount = current;
        // Also called after a sign-out: followIdentity() then retires the old subscription and
        // returns without opening another.
        followIdentity();
        if (!current)
            return;
    }
    if (!m_didResolveIdentity)
        m_cachedAvatar = m_deps.cachedAvatar ? m_deps.cachedAvatar() : std::nullopt;
}

void PermissionsOnboardingView::followIdentity()
{
    // Raised before cancel(), so a callback that runs during the cancellation already counts as
    // old.
    const std::uint64_t epoch = ++m_identityEpoch;
    m_identitySubscription.cancel();
    if (!m_identityAccount || !m_deps.client)
        return;
    const std::weak_ptr<const bool> alive = m_alive;
    try {
        // Either callback may run before subscribe() returns, when m_identitySubscription doesn't
        // hold this subscription yet. The check after the call covers that case.
        realtime::Subscription opened =
            m_deps.client().subscribe<AnyCodable>(QString::fromLatin1(identityQuery)).subscribe(
                [this, alive, epoch](AnyCodable value) {
                    if (alive.expired())
                        return;
                    callSafely(viewLogger, "PermissionsOnboardingView.identity", [&] { onIdentityValue(value, epoch); });
                },
                [this, alive, epoch](const realtime::ClientError &) {
                    if (alive.expired())
                        return;
                    // The page keeps what it has.
                    callSafely(viewLogger, "PermissionsOnboardingView.identityEnded", [&] { endIdentity(epoch); });
                });
        // If the subscription opened under epoch 5 has already ended, endIdentity() has made it 6,
        // and the handle isn't kept as the active one.
        if (epoch == m_identityEpoch)
            m_identitySubscription = std::move(opened);
    } catch (const std::exception &) {
        // A failure leaves m_identityAccount set, so following is tried again when the account
        // differs, not at the next refresh.
        viewLogger.info(QStringLiteral("agent identity not followed: %1").arg(describeException(std::current_exception())));
    }
}

void PermissionsOnboardingView::endIdentity(std::uint64_t epoch)
{
    if (epoch != m_identityEpoch)
        return;
    // Raising the epoch as well as cancelling makes answers still on their way fail the check in
    // onIdentityValue(). Identity and picture are left as they are.
    ++m_identityEpoch;
    m_identitySubscription.cancel();
}

void PermissionsOnboardingView::onIdentityValue(const AnyCodable &value, std::uint64_t epoch)
{
    if (epoch != m_identityEpoch || !m_identityAccount)
        return;
    const OnboardingIdentity::Account account = *m_identityAccount;
    // A late answer for an earlier sign-in or web session: dropped, and the
    // subscription ends.
    if (currentAccount() != account) {
        // m_identityAccount keeps the old account here, so the next refreshIdentityAccount() sees
        // the difference and follows the new one. Until then visibleIdentity() hides the old name.
        endIdentity(epoch);
        render();
        return;
    }
    const auto answer = OnboardingUserProfile::decode(value);
    // An undecodable answer ends the subscription but keeps the last good identity, or the cached
    // picture if none has arrived.
    if (!answer) {
        endIdentity(epoch);
        return;
    }
    // A decoded answer without a profile still counts as resolved: the identity becomes empty and
    // the cached picture goes too, so neither is shown.
    m_identity = answer->profile ? OnboardingIdentity::make(*answer->profile, account) : std::nullopt;
    m_didResolveIdentity = true;
    m_cachedAvatar.reset();
    render();
}

} // namespace zelm::permissions

#include "moc_PermissionsOnboardingView.cpp"
