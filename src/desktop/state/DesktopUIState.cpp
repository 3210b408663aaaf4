/*
 * Keeps a live subscription to the current user's document and switches the desktop interface when
 * the first one arrives. Values go through decoding to apply(), and failures go to a timed retry
 * that subscribes again. Two guards reject late work: the generation changes when the state is
 * stopped, and the epoch changes with every subscription, failure or end. start() opens the
 * subscription, and stop() must run before it can be started afresh.
 */
#include "desktop/state/DesktopUIState.h"

#include "auth/ZelmConvexAuthOperations.h"
#include "auth/recovery/AuthModel.h"
#include "auth/recovery/RecoveryNeighbours.h"
#include "backend/realtime/ConvexClient.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"
#include "core/WiringAudit.h"
#include "telemetry/Analytics.h"

#include <memory>
#include <stdexcept>

namespace zelm::desktop {

namespace {

const Logger logger("desktop-ui-state");
const QString currentUserQuery = QStringLiteral("users/users:getCurrentUser");

void call(const std::function<void()> &fn)
{
    if (fn)
        fn();
}

} // namespace

DesktopUIState::DesktopUIState(Dependencies dependencies, Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_scheduler(scheduler), m_retry(scheduler)
{
}

DesktopUIState::~DesktopUIState()
{
    // Makes the epoch carried by outstanding callbacks stale before the subscription is cancelled.
    ++m_epoch;
    m_subscription.cancel();
}

void DesktopUIState::start()
{
    if (m_started)
        return;
    m_started = true;
    m_ended = false;
    subscribe(m_access.generation);
}

void DesktopUIState::stop()
{
    if (m_deps.neighbours.setNotificationAccess)
        m_deps.neighbours.setNotificationAccess(false);
    // Gives a new generation, so a retry made for the old one is refused and the next start
    // accepts a first document again.
    m_access.reset();
    ++m_epoch;
    m_retry.stop();
    dropSubscription();
    m_started = false;
    m_ended = false;
    // Raised before the signal, so its handlers already see the new revision.
    ++m_revision;
    Q_EMIT changed();
    call(m_deps.neighbours.stopWindowDragMonitor);
}

bool DesktopUIState::taskMayContinue(const QUuid &generation) const
{
    return m_started && !m_ended && m_access.generation == generation;
}

void DesktopUIState::dropSubscription()
{
    // Possibly inside one of its own callbacks: let it go on a later turn.
    if (!m_subscription.isActive()) {
        // Nothing is running, so there is no cancellation to defer.
        m_subscription = realtime::Subscription();
        return;
    }
    // Shared ownership keeps the subscription alive until the turn runs. The callback does not
    // capture this object, so it may run after the state is destroyed.
    auto dying = std::make_shared<realtime::Subscription>(std::move(m_subscription));
    m_scheduler.schedule(Duration::zero(), [dying] { dying->cancel(); });
}

// Ends the work but leaves m_started set, so start() does nothing until stop() has cleared it.
void DesktopUIState::endTask()
{
    m_ended = true;
    ++m_epoch;
    m_retry.stop();
    dropSubscription();
}

void DesktopUIState::subscribe(QUuid generation)
{
    if (!taskMayContinue(generation))
        return;
    // If this makes the epoch 5, a failure raises it to 6 and the retry's subscription gets 7. A
    // late value still carrying 5 is then dropped in onValue().
    const std::uint64_t epoch = ++m_epoch;
    try {
        realtime::ConvexClient &client = m_deps.client();
        // A dropped subscription lives on for a turn and may outlive this.
        const std::weak_ptr<const bool> alive = m_alive;
        realtime::Subscription opened = client.subscribe<AnyCodable>(currentUserQuery).subscribe(
            [this, alive, generation, epoch](AnyCodable value) {
                // Must be tested before any member is touched, since this object may already be
                // gone.
                if (alive.expired())
                    return;
                callSafely(logger, "DesktopUIState.onValue", [&] { onValue(value, generation, epoch); });
            },
            [this, alive, generation, epoch](const realtime::ClientError &) {
                if (alive.expired())
                    return;
                callSafely(logger, "DesktopUIState.onFailure", [&] { onFailure(generation, epoch); });
            });
        // A callback may run while subscribe() is still working. If it failed or ended the task,
        // the epoch has moved on and this subscription must not be stored as the current one.
        if (epoch == m_epoch)
            m_subscription = std::move(opened);
    } catch (const std::exception &) {
        // A client that cannot be obtained, or that throws on subscribing, is retried like a
        // broken stream.
        onFailure(generation, epoch);
    }
}

void DesktopUIState::onValue(const AnyCodable &value, QUuid generation, std::uint64_t epoch)
{
    if (epoch != m_epoch)
        return;
    // Without a signedIn hook the user counts as signed out.
    const bool signedIn = m_deps.signedIn && m_deps.signedIn();
    if (!taskMayContinue(generation) || !signedIn) {
        endTask();
        return;
    }
    std::optional<DesktopInterfaceAccess> access;
    try {
        access = DesktopInterfaceAccess::decode(value);
    } catch (const std::invalid_argument &) {
        // As the stream failing on an undecodable answer.
        onFailure(generation, epoch);
        return;
    }
    // A null document is neither a failure nor a first document: the subscription stays open and
    // waits for the next value.
    if (!access)
        return;
    apply(*access, generation);
}

void DesktopUIState::onFailure(QUuid generation, std::uint64_t epoch)
{
    if (epoch != m_epoch || !taskMayContinue(generation))
        return;
    // Makes further callbacks of the failed stream stale, so one failure cannot book a second
    // retry.
    ++m_epoch;
    dropSubscription();
    // Without the error's text: it may carry backend details.
    m_deps.analytics.log(QStringLiteral("Desktop interface access subscription failed"),
                         auth::AnalyticsSink::Level::Warn, QStringLiteral("auth"));
    // Retried for as long as the task lives, always after the same short
    // wait: the switch to the desktop shell must not lag an outage by long.
    m_retry.start(retryDelay, [this, generation] {
        // The generation is checked again in subscribe(), so a retry that outlasts a stop opens
        // nothing.
        callSafely(logger, "DesktopUIState.resubscribe", [&] { subscribe(generation); });
    });
}

void DesktopUIState::apply(const DesktopInterfaceAccess &value, const QUuid &generation)
{
    // Done ahead of the first-document test, so later documents still update notification access,
    // while the interface reset below happens once per generation.
    if (m_deps.neighbours.setNotificationAccess)
        m_deps.neighbours.setNotificationAccess(value.notificationVisibility());
    if (!m_access.receive(value, generation))
        return;
    // Without open tabs, neither the tabs nor the launchers are reset.
    if (m_deps.neighbours.tabHostHasTabs && m_deps.neighbours.tabHostHasTabs()) {
        call(m_deps.neighbours.resetTabsForInterfaceChange);
        call(m_deps.neighbours.resetLaunchersForAuthenticationBoundary);
    }
    ++m_revision;
    Q_EMIT changed();
    call(m_deps.neighbours.stopWindowDragMonitor);
    call(m_deps.neighbours.applyTaskbarIcon);
}

namespace {

// Keeps sign-out from reaching a destroyed state.
struct InstalledDesktopUIState {
    std::unique_ptr<DesktopUIState> state;
    ~InstalledDesktopUIState()
    {
        // The destructor body runs before the members are destroyed, so the state is still whole
        // while it is uninstalled. The exists() test avoids reaching for the neighbours once the
        // service root is gone.
        if (state && ServiceRoot::exists())
            auth::RecoveryNeighbours::shared().uninstall(*state);
    }
};

} // namespace

DesktopUIState &DesktopUIState::shared()
{
    auto &holder = ServiceRoot::current().instance<InstalledDesktopUIState>([] {
        Dependencies deps;
        deps.client = []() -> realtime::ConvexClient & { return auth::convexClient(); };
        deps.signedIn = [] { return auth::AuthModel::shared().sessionPhase() == auth::SessionPhase::SignedIn; };
        deps.analytics = auth::AnalyticsSink::of(telemetry::Analytics::shared());
        // Has to read the dependencies before they are moved into the state below.
        WiringAudit::shared().note(deps.missing());
        auto made = std::make_unique<InstalledDesktopUIState>();
        made->state = std::make_unique<DesktopUIState>(std::move(deps), Scheduler::system());
        auth::RecoveryNeighbours::shared().install(*made->state);
        return made;
    });
    return *holder.state;
}

} // namespace zelm::desktop

#include "moc_DesktopUIState.cpp"
