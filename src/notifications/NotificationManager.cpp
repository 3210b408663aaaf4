/*
 * Keeps the badge and the approval notifications in step with the backend for one signed-in
 * session. Inbox snapshots and the pending-approvals count both go to m_sources, which is built
 * over m_badge, while the approval list goes to m_approvals. Each of these routes captures the
 * sign-in's lifetime when it starts and drops values that arrive once that lifetime is no longer
 * current. The inbox token and the two query pointers hold what has been started, and the start
 * methods consult them, so a restart clears the queries first and a sign-out clears all three.
 */
#include "notifications/NotificationManager.h"

#include "backend/realtime/ConvexClient.h"
#include "core/ExceptionText.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "notifications/AppLogSubsystem.h"
#include "notifications/ApprovalCategory.h"
#include "notifications/BadgeCount.h"
#include "notifications/NotificationInboxStore.h"

#include <QPointer>

namespace zelm::notifications {

namespace {
const Logger logger("notifications");
using Level = auth::AnalyticsSink::Level;
} // namespace

// The parts are built from m_deps, not from the parameter, which has been moved from by then.
// Members initialise in the order the header declares them, and later ones hold references or
// pointers to earlier ones: m_sources needs m_badge, m_decisions needs m_approvals, and
// m_responder needs m_decisions and m_opener. Reordering the declarations would pass on objects
// that are not yet constructed.
NotificationManager::NotificationManager(Dependencies dependencies, Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_scheduler(scheduler),
      m_badge(m_deps.applyLabel, m_deps.applySystem, scheduler),
      m_sources(m_badge, [inbox = m_deps.inbox] {
          if (inbox)
              inbox->invalidate();
      }),
      m_approvals(
          ApprovalNotifier::Dependencies{m_deps.client, m_deps.desktop, m_deps.inbox, m_deps.isAppActive,
                                         m_deps.currentPath, m_deps.analytics},
          scheduler),
      m_decisions(ApprovalDecisions::Dependencies{m_deps.client, &m_approvals, m_deps.inbox, m_deps.desktop,
                                                  m_deps.analytics, m_deps.attributionSupported,
                                                  m_deps.foregroundSessionId},
                  scheduler),
      m_opener(NotificationOpener::Dependencies{m_deps.captureLifetime, m_deps.inbox, m_deps.center,
                                                m_deps.bringForward, m_deps.analytics},
               scheduler),
      m_responder(m_decisions, m_opener), m_local(m_deps.desktop, m_deps.analytics)
{
    connect(&m_badge, &NotificationBadge::countChanged, this, &NotificationManager::badgeCountChanged);
    // A notification shown while the app is in front refreshes the inbox,
    // and through it the badge.
    auto presented = [this](const QString &, const std::optional<QString> &error) {
        // A failed delivery carries an error and changes nothing here. invalidate() coalesces, so
        // several notifications shown within its 100 ms delay lead to one load rather than one
        // each.
        if (!error && m_deps.inbox && m_deps.isAppActive && m_deps.isAppActive())
            m_deps.inbox->invalidate();
    };
    connectGuarded(&m_approvals, &ApprovalNotifier::posted, this, logger, "NotificationManager::approvalPresented",
                   presented);
    connectGuarded(&m_local, &LocalNotifications::delivered, this, logger, "NotificationManager::localPresented",
                   presented);
}

// The store is held by a plain pointer and is not owned here, so its observation loop has to be
// told to end when this observer goes away.
NotificationManager::~NotificationManager()
{
    m_inboxObservation.cancel();
}

void NotificationManager::start()
{
    // A second pass would connect the response handler again and answer each click twice, hence
    // the flag. Without a desktop the flag stays false and nothing is registered.
    if (m_started || !m_deps.desktop)
        return;
    m_started = true;
    m_deps.desktop->setCategories(ApprovalCategory::all());
    connectGuarded(m_deps.desktop, &platform::DesktopNotifications::responded, this, logger,
                   "NotificationManager::responded", [this](const platform::NotificationResponse &response) {
                       // respond() is a coroutine and the signal handler cannot wait for it, so it
                       // runs detached, with the logger and a name to report under.
                       detach(m_responder.respond(response), logger, "NotificationResponder::respond");
                   });
    detach(logSettings(), logger, "NotificationManager::logSettings");
}

QCoro::Task<void> NotificationManager::logSettings()
{
    // Taken before the wait, because the manager may be destroyed while the desktop is still
    // answering. After the co_await no member may be touched until this has been checked.
    const TaskLife life = m_guard.life();
    auto ask = m_deps.desktop->authorization();
    const platform::NotificationAuthorization authorization = co_await std::move(ask);
    if (!life)
        co_return;
    QString described;
    switch (authorization) {
    case platform::NotificationAuthorization::notDetermined:
        described = QStringLiteral("notDetermined");
        break;
    case platform::NotificationAuthorization::denied:
        described = QStringLiteral("denied");
        break;
    case platform::NotificationAuthorization::authorized:
        described = QStringLiteral("authorized");
        break;
    }
    // An unset badgeShown counts the same as one that answers false: both are logged as
    // notSupported.
    const QString badge = m_deps.badgeShown && m_deps.badgeShown() ? QStringLiteral("enabled")
                                                                    : QStringLiteral("notSupported");
    logger.notice(QStringLiteral("Notification settings — authorization: %1, badge: %2").arg(described, badge));
    m_deps.analytics.log(QStringLiteral("Notification settings"), Level::Info, appLogSubsystem,
                         {{QStringLiteral("authorization"), described}, {QStringLiteral("badge"), badge}});
}

QCoro::Task<bool> NotificationManager::requestPermission()
{
    const TaskLife life = m_guard.life();
    if (!m_deps.desktop)
        co_return false;
    // Stays false unless the desktop answers, so an exception and a refusal look alike to the
    // caller; only the refusal is tracked as notification_permission_denied.
    bool granted = false;
    try {
        auto asking = m_deps.desktop->requestAuthorization();
        granted = co_await asking;
    } catch (...) {
        const QString error = describeException(std::current_exception());
        // The error text is a local and outlives the manager, but the analytics sink is a member,
        // so it is used only while the manager still exists.
        if (life)
            m_deps.analytics.log(QStringLiteral("Notification permission request failed: ") + error, Level::Error,
                                 appLogSubsystem);
        co_return false;
    }
    // The caller still gets the real answer when the manager has gone in the meantime; only the
    // tracking is left out.
    if (!life)
        co_return granted;
    m_deps.analytics.track(granted ? QStringLiteral("notification_permission_granted")
                                   : QStringLiteral("notification_permission_denied"));
    co_return granted;
}

void NotificationManager::startBadgeSubscription()
{
    // The token is set by observeInbox() and emptied only by resetSubscriptions(). While it is
    // set, a repeated call asks the store for one more load instead of starting a second
    // observation loop with doubled connections. Observing under a different sign-in therefore
    // needs resetSubscriptions() first.
    if (m_inboxObservation) {
        if (m_deps.inbox)
            detach(m_deps.inbox->refresh(), logger, "NotificationManager::startBadgeSubscription");
    } else {
        observeInbox();
    }
    startCountSubscription();
    startListSubscription();
}

void NotificationManager::observeInbox()
{
    NotificationInboxStore *inbox = m_deps.inbox;
    if (!inbox)
        return;
    const Lifetime lifetime = m_deps.captureLifetime();
    // Serves purely as the context object of the two connections below: destroying it disconnects
    // both at once, without touching other connections to the store.
    m_inboxObserver = std::make_unique<QObject>();
    QPointer<NotificationManager> self(this);
    // Both signals lead here and hand over access state and snapshot together, so m_sources gets
    // the pair as the store holds it at that moment. The lifetime is the one captured above, so a
    // signal that comes after a change of sign-in is ignored.
    auto publish = [self, inbox, lifetime] {
        if (!self || !lifetime.isCurrent())
            return;
        self->m_sources.receiveInbox(inbox->accessState(), inbox->snapshot());
    };
    connectGuarded(inbox, &NotificationInboxStore::accessStateChanged, m_inboxObserver.get(), logger,
                   "inbox access", publish);
    connectGuarded(inbox, &NotificationInboxStore::snapshotChanged, m_inboxObserver.get(), logger, "inbox snapshot",
                   publish);
    // The signals report changes only, so what the store already holds is handed over once by
    // hand. Connecting and publishing come before observe(), so that its first result is not
    // missed.
    publish();
    m_inboxObservation = CancellationToken::create();
    detach(inbox->observe(m_inboxObservation), logger, "NotificationManager::observeInbox");
}

void NotificationManager::startCountSubscription()
{
    // The pointer stays set while a failed subscription waits to be opened again, so a call in
    // that time is skipped too. To force a new subscription, reset the pointer first, as
    // activated() does.
    if (m_countQuery) {
        logger.notice(QStringLiteral("startBadgeCountSubscription skipped — already running"));
        return;
    }
    logger.notice(QStringLiteral("startBadgeCountSubscription starting"));
    m_deps.analytics.log(QStringLiteral("startBadgeCountSubscription starting"), Level::Info, appLogSubsystem);
    m_sources.forgetInvalidatedCount();
    const Lifetime lifetime = m_deps.captureLifetime();
    QPointer<NotificationManager> self(this);
    auto open = [self](ResubscribingQuery::OnValue onValue, ResubscribingQuery::OnFailure onFailure) {
        // The client is asked for inside the opener rather than captured outside it, so each
        // opening uses the client of that moment.
        auto stream = self->m_deps.client().approvalsQueriesGetPendingApprovalsCount();
        return stream.subscribe(std::move(onValue), std::move(onFailure));
    };
    auto onValue = [self, lifetime](const AnyCodable &value) {
        if (self)
            self->receiveCount(value, lifetime);
    };
    // Reports the failure and nothing more. Opening again is the work of ResubscribingQuery, so a
    // restart from here would compete with it.
    auto onFailure = [self](const realtime::ClientError &error) {
        if (!self)
            return;
        const QString text = QString::fromStdString(error.message());
        logger.error(QStringLiteral("Badge count subscription failed: %1").arg(text));
        self->m_deps.analytics.log(QStringLiteral("Badge count subscription failed"), Level::Error, appLogSubsystem,
                                   {{QStringLiteral("error"), text}});
        Q_EMIT self->subscriptionFailed(QStringLiteral("count"));
    };
    m_countQuery = std::make_unique<ResubscribingQuery>(std::move(open), std::move(onValue), std::move(onFailure),
                                                        m_scheduler);
}

void NotificationManager::receiveCount(const AnyCodable &value, const Lifetime &lifetime)
{
    if (!lifetime.isCurrent())
        return;
    // A value that cannot be read as a count leaves the last badge in place instead of showing 0.
    // The log names the JSON type only, not the value.
    const auto count = BadgeCount::fromValue(value);
    if (!count) {
        const QString type = QString::fromUtf8(value.jsonTypeName());
        logger.error(QStringLiteral("Badge count subscription: expected Int/Double, got %1").arg(type));
        m_deps.analytics.log(QStringLiteral("Badge count unexpected shape"), Level::Error, appLogSubsystem,
                             {{QStringLiteral("value_type"), type}});
        return;
    }
    m_sources.receiveLegacyBadge(*count);
}

void NotificationManager::startListSubscription()
{
    if (m_listQuery) {
        logger.notice(QStringLiteral("startApprovalListSubscription skipped — already running"));
        return;
    }
    logger.notice(QStringLiteral("startApprovalListSubscription starting"));
    m_deps.analytics.log(QStringLiteral("startApprovalListSubscription starting"), Level::Info, appLogSubsystem);
    const Lifetime lifetime = m_deps.captureLifetime();
    QPointer<NotificationManager> self(this);
    auto open = [self](ResubscribingQuery::OnValue onValue, ResubscribingQuery::OnFailure onFailure) {
        auto stream = self->m_deps.client().approvalsQueriesGetPendingApprovals();
        return stream.subscribe(std::move(onValue), std::move(onFailure));
    };
    // The lifetime belongs to the query, not to a single opening, so lists that arrive after a
    // change of sign-in are dropped even when the subscription has been opened again. It is also
    // passed on for the work m_approvals does with the list.
    auto onValue = [self, lifetime](const AnyCodable &value) {
        if (self && lifetime.isCurrent())
            self->m_approvals.receiveList(value, lifetime);
    };
    auto onFailure = [self](const realtime::ClientError &error) {
        if (!self)
            return;
        const QString text = QString::fromStdString(error.message());
        logger.error(QStringLiteral("Approval list subscription failed: %1").arg(text));
        self->m_deps.analytics.log(QStringLiteral("Approval list subscription failed"), Level::Error, appLogSubsystem,
                                   {{QStringLiteral("error"), text}});
        Q_EMIT self->subscriptionFailed(QStringLiteral("list"));
    };
    m_listQuery = std::make_unique<ResubscribingQuery>(std::move(open), std::move(onValue), std::move(onFailure),
                                                       m_scheduler);
}

void NotificationManager::activated()
{
    // Read before the queries are reset below, since the log line reports what was running. One of
    // the three being set is enough to go on, and startBadgeSubscription() then brings up both
    // queries: with only the inbox observed, the line says false for both, yet both get started.
    const bool badge = static_cast<bool>(m_countQuery);
    const bool list = static_cast<bool>(m_listQuery);
    if (!badge && !list && !m_inboxObservation) {
        logger.notice(QStringLiteral("activated — no approval subscriptions running, nothing to restart"));
        return;
    }
    logger.notice(QStringLiteral("activated — restarting approval subscriptions (badge: %1, list: %2)")
                      .arg(badge ? QStringLiteral("true") : QStringLiteral("false"),
                           list ? QStringLiteral("true") : QStringLiteral("false")));
    // Without these resets the start methods would find the pointers set and skip. The inbox token
    // is left alone on purpose of the same rule: the observation carries on and is merely
    // refreshed.
    m_countQuery.reset();
    m_listQuery.reset();
    startBadgeSubscription();
}

void NotificationManager::resetSubscriptions()
{
    // The order matters. The loop is cancelled and the observer destroyed before the store is
    // reset, so signals the reset may send no longer reach m_sources. The token is then replaced
    // by an empty one, which makes isObservingInbox() false and lets the next start observe anew.
    m_inboxObservation.cancel();
    m_inboxObservation = CancellationToken();
    m_inboxObserver.reset();
    if (m_deps.inbox)
        m_deps.inbox->reset();
    m_sources.reset();
    m_countQuery.reset();
    m_listQuery.reset();
    m_approvals.reset();
    // Comes last, so that 0 is what remains whatever the steps before it did to the badge.
    m_badge.update(0);
}

void NotificationManager::stopBadgeSubscription()
{
    resetSubscriptions();
}

} // namespace zelm::notifications

#include "moc_NotificationManager.cpp"
