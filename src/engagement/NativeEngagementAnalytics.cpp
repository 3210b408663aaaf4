/*
 * Records each time the app comes to the front as an episode, keeps unreported episodes in the
 * user defaults, and sends them to the backend for the signed-in user. NativeEngagementAnalytics
 * changes its in-memory queue first, then saves it, then posts a notification so that web pages
 * can fetch a new script carrying the open episode's id. Reporting is a separate step:
 * beginForeground() only queues, and persistPendingForegrounds() has to be called to send
 * anything. Both the sending and the script depend on NativeAnalyticsSchemaCompatibility, which
 * holds the backend's answer on whether it takes the attribution fields. An episode leaves the
 * queue once it is sent, pushed out by the cap, or discarded on an account change.
 */
#include "engagement/NativeEngagementAnalytics.h"

#include "core/WiringAudit.h"
#include "core/ExceptionText.h"
#include "auth/ZelmConvexAuthOperations.h"
#include "backend/realtime/ConvexClient.h"
#include "core/GuardedConnection.h"
#include "core/NotificationCenter.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "telemetry/AppVersion.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUuid>

#include <cmath>
#include <stdexcept>

namespace zelm::telemetry {

namespace {

const Logger logger("native-engagement");

// The platform's reference date, 2001-01-01T00:00:00Z, in Unix seconds.
constexpr double referenceDateUnixSeconds = 978307200.0;

// Stored times count from 2001, not 1970: Unix second 978307260 is written as 60.0.
// fromSecondsSinceReferenceDate() is the inverse, and the two must change together or saved
// episodes shift in time.
double secondsSinceReferenceDate(WallTime time)
{
    return std::chrono::duration<double>(time.time_since_epoch()).count() - referenceDateUnixSeconds;
}

WallTime fromSecondsSinceReferenceDate(double seconds)
{
    const std::chrono::duration<double> unix(seconds + referenceDateUnixSeconds);
    return WallTime(std::chrono::duration_cast<WallTime::duration>(unix));
}

// Only builds the exception; callers write "throw corrupt(...)". The message ends up in the
// warning that queue() logs when a restore fails.
std::runtime_error corrupt(const QString &what)
{
    return std::runtime_error(("The stored engagement queue is unreadable: " + what).toStdString());
}

// A missing key yields an undefined value, which is not a string either, so absence and a wrong
// type fail the same way. An empty string is accepted.
QString requiredString(const QJsonObject &object, const char *field)
{
    const QJsonValue value = object.value(QLatin1String(field));
    if (!value.isString())
        throw corrupt(QStringLiteral("\"%1\" is missing or not a string").arg(QLatin1String(field)));
    return value.toString();
}

// Every field is required, and nothing here or in decode() catches the exception, so one bad
// episode rejects the whole stored queue.
NativeForegroundEpisode decodeEpisode(const QJsonValue &value)
{
    if (!value.isObject())
        throw corrupt(QStringLiteral("an episode is not an object"));
    const QJsonObject object = value.toObject();
    NativeForegroundEpisode episode;
    episode.id = requiredString(object, "id");
    const auto reason = activationReasonFromText(requiredString(object, "reason"));
    if (!reason)
        throw corrupt(QStringLiteral("unknown \"reason\""));
    episode.reason = *reason;
    const QJsonValue activatedAt = object.value(QLatin1String("activatedAt"));
    if (!activatedAt.isDouble() || !std::isfinite(activatedAt.toDouble()))
        throw corrupt(QStringLiteral("\"activatedAt\" is missing or not a number"));
    episode.activatedAt = fromSecondsSinceReferenceDate(activatedAt.toDouble());
    const QJsonValue offset = object.value(QLatin1String("timezoneOffsetMinutes"));
    // The NaN default never gets through, because a non-number fails the isDouble() test. 330
    // passes, 330.5 and 1441 are rejected, and the limits of -1440 and 1440 are accepted. The
    // range check also keeps the int conversion below exact.
    const double minutes = offset.toDouble(std::nan(""));
    if (!offset.isDouble() || minutes != std::trunc(minutes) || std::abs(minutes) > 24 * 60)
        throw corrupt(QStringLiteral("\"timezoneOffsetMinutes\" is missing or not a whole number"));
    episode.timezoneOffsetMinutes = int(minutes);
    episode.timeZoneIdentifier = requiredString(object, "timeZoneIdentifier");
    return episode;
}

// The keys and the reason text must match what decodeEpisode() reads, since a renamed key would
// make queues that are already stored undecodable.
QJsonObject encodeEpisode(const NativeForegroundEpisode &episode)
{
    return QJsonObject{
        {QStringLiteral("id"), episode.id},
        {QStringLiteral("reason"), activationReasonText(episode.reason)},
        {QStringLiteral("activatedAt"), secondsSinceReferenceDate(episode.activatedAt)},
        {QStringLiteral("timezoneOffsetMinutes"), episode.timezoneOffsetMinutes},
        {QStringLiteral("timeZoneIdentifier"), episode.timeZoneIdentifier},
    };
}

// Qt lets an object be pushed to another thread only from the thread it lives on, so call this
// right after creating the object. Without an application instance the object stays where it is.
void moveToMainThread(QObject &object)
{
    if (const QCoreApplication *app = QCoreApplication::instance(); app && object.thread() != app->thread())
        object.moveToThread(app->thread());
}

} // namespace

// --- Activation reasons

QString activationReasonText(NativeEngagementActivationReason reason)
{
    // These texts are stored in the queue and also sent as "activation_reason", so changing one
    // affects both saved data and reported events. The return after the switch covers a value
    // outside the enumerators.
    switch (reason) {
    case NativeEngagementActivationReason::ColdForeground: return QStringLiteral("cold_foreground");
    case NativeEngagementActivationReason::WarmResume: return QStringLiteral("warm_resume");
    }
    return QStringLiteral("cold_foreground");
}

// The match is exact and case-sensitive. A new reason has to be added here as well as in
// activationReasonText(), otherwise decodeEpisode() rejects queues that contain it.
std::optional<NativeEngagementActivationReason> activationReasonFromText(const QString &text)
{
    if (text == QLatin1String("cold_foreground"))
        return NativeEngagementActivationReason::ColdForeground;
    if (text == QLatin1String("warm_resume"))
        return NativeEngagementActivationReason::WarmResume;
    return std::nullopt;
}

// --- Queue

std::optional<NativeForegroundEpisode> NativeForegroundEpisodeQueue::begin(NativeEngagementActivationReason reason,
                                                                           const QString &id, WallTime activatedAt,
                                                                           const QTimeZone &timeZone)
{
    // Without a user the episode could not be credited to anyone, so nothing is queued, and an id
    // left open from before is closed.
    if (!authenticatedUserId) {
        currentEpisodeId.reset();
        return std::nullopt;
    }
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(activatedAt.time_since_epoch());
    // The offset is looked up for the moment of activation, so daylight saving is taken as it
    // applied then. An offset of 19800 seconds, for example, becomes 330 minutes.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(millis.count(), QTimeZone::utc());
    NativeForegroundEpisode episode;
    episode.id = id;
    episode.reason = reason;
    episode.activatedAt = activatedAt;
    // Seconds to minutes, truncated toward zero.
    episode.timezoneOffsetMinutes = timeZone.isValid() ? timeZone.offsetFromUtc(at) / 60 : 0;
    episode.timeZoneIdentifier = timeZone.isValid() ? QString::fromUtf8(timeZone.id()) : QStringLiteral("UTC");
    pendingEpisodes.push_back(episode);
    // The new episode was appended at the back and trimming works from the front, so the episode
    // just opened always survives.
    dropOldestBeyondCap();
    currentEpisodeId = id;
    return episode;
}

// Removal goes by id rather than position, because the queue can change while a report is under
// way. An id that is already gone is ignored. currentEpisodeId is left alone, so an episode that
// has been reported can still be the open session.
void NativeForegroundEpisodeQueue::markPersisted(const QString &id)
{
    std::erase_if(pendingEpisodes, [&](const NativeForegroundEpisode &e) { return e.id == id; });
}

void NativeForegroundEpisodeQueue::bindAuthenticatedUser(const QString &userId)
{
    // The reset also clears the user id, so it has to run before the assignment below. With no
    // user bound yet, nothing is discarded.
    if (authenticatedUserId && *authenticatedUserId != userId)
        resetForAuthenticationBoundary();
    authenticatedUserId = userId;
}

void NativeForegroundEpisodeQueue::resetForAuthenticationBoundary()
{
    currentEpisodeId.reset();
    pendingEpisodes.clear();
    authenticatedUserId.reset();
}

void NativeForegroundEpisodeQueue::dropOldestBeyondCap()
{
    // The size test keeps the unsigned subtraction from wrapping when the queue is under the cap.
    // With 203 episodes, the 3 at the front are erased.
    if (pendingEpisodes.size() > maxPendingEpisodes)
        pendingEpisodes.erase(pendingEpisodes.begin(),
                              pendingEpisodes.begin() + std::ptrdiff_t(pendingEpisodes.size() - maxPendingEpisodes));
}

// --- Store

QByteArray NativeForegroundEpisodeStore::encode(const NativeForegroundEpisodeQueue &queue)
{
    QJsonArray episodes;
    for (const NativeForegroundEpisode &episode : queue.pendingEpisodes)
        episodes.append(encodeEpisode(episode));
    QJsonObject root{{QStringLiteral("pendingEpisodes"), episodes}};
    if (queue.authenticatedUserId)
        root.insert(QStringLiteral("authenticatedUserId"), *queue.authenticatedUserId);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Checks the form of the data only; trimming and the rule about a missing user belong to load(). A
// null or absent "authenticatedUserId" both mean that no user was bound.
NativeForegroundEpisodeQueue NativeForegroundEpisodeStore::decode(const QByteArray &data)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw corrupt(QStringLiteral("not a JSON object"));
    const QJsonObject root = document.object();
    const QJsonValue episodes = root.value(QLatin1String("pendingEpisodes"));
    if (!episodes.isArray())
        throw corrupt(QStringLiteral("\"pendingEpisodes\" is missing or not an array"));
    NativeForegroundEpisodeQueue queue;
    const QJsonValue user = root.value(QLatin1String("authenticatedUserId"));
    if (!user.isUndefined() && !user.isNull() && !user.isString())
        throw corrupt(QStringLiteral("\"authenticatedUserId\" is not a string"));
    for (const QJsonValue &episode : episodes.toArray())
        queue.pendingEpisodes.push_back(decodeEpisode(episode));
    if (user.isString())
        queue.authenticatedUserId = user.toString();
    return queue;
}

NativeForegroundEpisodeQueue NativeForegroundEpisodeStore::load() const
{
    const std::optional<QByteArray> data = m_defaults.dataValue(key);
    // No data can mean two things: the key is absent, which is a normal first start, or it holds a
    // value of another type, which is reported as corrupt.
    if (!data) {
        if (m_defaults.contains(key))
            throw corrupt(QStringLiteral("not a data value"));
        return {};
    }
    NativeForegroundEpisodeQueue queue = decode(*data);
    if (!queue.authenticatedUserId)
        queue.pendingEpisodes.clear();
    // decode() accepts a list of any length, so the cap is applied again here.
    queue.dropOldestBeyondCap();
    return queue;
}

void NativeForegroundEpisodeStore::save(const NativeForegroundEpisodeQueue &queue)
{
    // With nothing pending the whole value goes, the bound user included. After a restart the
    // queue then has no user until bindAuthenticatedUser() is called again.
    const bool stored = queue.pendingEpisodes.empty() ? m_defaults.remove(key) : m_defaults.set(key, encode(queue));
    if (!stored)
        throw std::runtime_error(m_defaults.lastError().toStdString());
}

// --- Schema compatibility

NativeAnalyticsSchemaCompatibility::NativeAnalyticsSchemaCompatibility(Scheduler &scheduler,
                                                                       NotificationCenter *notifications)
    : m_scheduler(scheduler), m_notifications(notifications), m_home(std::make_unique<QObject>())
{
    // Notifications are delivered through this object's thread, and the constructor may run on
    // another one.
    moveToMainThread(*m_home);
}

NativeAnalyticsSchemaCompatibility::~NativeAnalyticsSchemaCompatibility() = default;

NativeAnalyticsSchemaCompatibility &NativeAnalyticsSchemaCompatibility::shared()
{
    return ServiceRoot::current().instance<NativeAnalyticsSchemaCompatibility>([] {
        return std::make_unique<NativeAnalyticsSchemaCompatibility>(Scheduler::system(),
                                                                    &NotificationCenter::defaultCenter());
    });
}

void NativeAnalyticsSchemaCompatibility::setAttributionSupported(bool supported)
{
    {
        // The lock is released before the post below. The mutex is not recursive, so an observer
        // that reads the resolution during the post would otherwise block on a lock held by its
        // own thread.
        std::lock_guard lock(m_supportLock);
        m_resolution = supported ? Resolution::Supported : Resolution::Unsupported;
    }
    if (!m_notifications)
        return;
    // Captures the center's pointer rather than this, so a queued post does not touch the members.
    const auto post = [center = m_notifications] {
        center->post(NativeEngagementAnalytics::foregroundSessionChangedNotification);
    };
    // On the home thread observers are told before this call returns; from elsewhere the post is
    // queued there. With m_home as its context, Qt drops a queued post once this object is
    // destroyed.
    if (QThread::currentThread() == m_home->thread())
        post();
    else
        QMetaObject::invokeMethod(
            m_home.get(), guarded(logger, "NativeAnalyticsSchemaCompatibility::foregroundSessionChanged", post),
            Qt::QueuedConnection);
}

NativeAnalyticsSchemaCompatibility::Resolution NativeAnalyticsSchemaCompatibility::resolution() const
{
    std::lock_guard lock(m_supportLock);
    return m_resolution;
}

std::optional<bool> NativeAnalyticsSchemaCompatibility::isAttributionSupported() const
{
    switch (resolution()) {
    case Resolution::Unresolved: return std::nullopt;
    case Resolution::Unsupported: return false;
    case Resolution::Supported: return true;
    }
    return std::nullopt;
}

QCoro::Task<bool> NativeAnalyticsSchemaCompatibility::waitForAttributionSupport(CancellationToken cancel)
{
    const auto life = m_guard.life();
    // Either the caller's token or the end of this object interrupts the sleep below.
    const LinkedCancellation stop(cancel, life.token());
    const MonotonicTime deadline = m_scheduler.now() + waitLimit;
    for (;;) {
        // The answer is checked before the deadline, so one that arrives during the last nap still
        // counts, and a resolution already known returns without sleeping. At 25 ms per nap, the
        // 10 second limit allows about 400 checks.
        if (const std::optional<bool> supported = isAttributionSupported())
            co_return *supported;
        if (m_scheduler.now() >= deadline)
            co_return false; // not said in time: no attribution for this caller
        auto nap = zelm::sleep(m_scheduler, pollInterval, stop.token());
        co_await nap;
        // This object may have gone during the sleep, so this test comes before the next pass
        // reads its members.
        if (!life)
            throw Cancelled();
    }
}

// Yields the given id only once support is confirmed; an unsupported backend or a wait that runs
// out gives none. The id is taken by value because the coroutine needs it after suspending.
QCoro::Task<std::optional<QString>>
NativeAnalyticsSchemaCompatibility::analyticsForegroundSessionId(std::optional<QString> foregroundSessionId,
                                                                 CancellationToken cancel)
{
    auto wait = waitForAttributionSupport(std::move(cancel));
    const bool supported = co_await wait;
    if (!supported)
        co_return std::nullopt;
    co_return foregroundSessionId;
}

// --- Engagement

NativeEngagementAnalytics::NativeEngagementAnalytics(Dependencies dependencies)
    : m_deps(std::move(dependencies)), m_store(*m_deps.defaults)
{
    // The zone reader is optional and so is not listed by missing(). Filling it in here lets
    // beginForeground() call it without a check.
    if (!m_deps.currentTimeZone)
        m_deps.currentTimeZone = [] { return QTimeZone::systemTimeZone(); };
    if (m_deps.analytics)
        m_deps.analytics->setAuthenticatedUserBinding(this);
}

// Undoes the registration made in the constructor while this object is still whole.
NativeEngagementAnalytics::~NativeEngagementAnalytics()
{
    if (m_deps.analytics)
        m_deps.analytics->removeAuthenticatedUserBinding(this);
}

NativeEngagementAnalytics &NativeEngagementAnalytics::shared()
{
    return ServiceRoot::current().instance<NativeEngagementAnalytics>([] {
        Dependencies deps;
        deps.scheduler = &Scheduler::system();
        deps.defaults = &UserDefaults::standard();
        deps.notifications = &NotificationCenter::defaultCenter();
        deps.analytics = &Analytics::shared();
        deps.compatibility = &NativeAnalyticsSchemaCompatibility::shared();
        deps.currentClient = []() -> realtime::ConvexClient & { return auth::convexClient(); };
        // Must come before the move below, which would leave the dependencies emptied and wrongly
        // reported as missing.
        WiringAudit::shared().note(deps.missing());
        return std::make_unique<NativeEngagementAnalytics>(std::move(deps));
    });
}

NativeForegroundEpisodeQueue &NativeEngagementAnalytics::queue()
{
    // The queue is loaded once, on first use. After a failed load an empty queue takes its place,
    // so the load is not tried again, and the next save replaces or removes the unreadable value.
    if (!m_episodes) {
        try {
            m_episodes = m_store.load();
        } catch (const std::exception &error) {
            m_episodes.emplace();
            log(QStringLiteral("Failed to restore pending native foreground events"), Analytics::LogLevel::Warn,
                {{QStringLiteral("error"), QString::fromUtf8(error.what())}});
        }
    }
    return *m_episodes;
}

// A failed save is only logged. The queue in memory stays in force, and the next save writes all
// of it again.
void NativeEngagementAnalytics::persistEpisodeQueue()
{
    try {
        m_store.save(queue());
    } catch (const std::exception &error) {
        log(QStringLiteral("Failed to persist pending native foreground events"), Analytics::LogLevel::Warn,
            {{QStringLiteral("error"), QString::fromUtf8(error.what())}});
    }
}

void NativeEngagementAnalytics::refreshWebViewForegroundSession()
{
    if (m_deps.notifications)
        m_deps.notifications->post(foregroundSessionChangedNotification);
}

void NativeEngagementAnalytics::log(const QString &message, Analytics::LogLevel level,
                                    const Analytics::Metadata &metadata)
{
    if (m_deps.analytics)
        m_deps.analytics->log(message, level, subsystem, metadata);
}

void NativeEngagementAnalytics::beginForeground(NativeEngagementActivationReason reason)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const std::optional<NativeForegroundEpisode> episode =
        queue().begin(reason, id, m_deps.scheduler->wallNow(), m_deps.currentTimeZone());
    // Observers are notified here too, because begin() may just have closed an open episode and
    // pages must drop its id.
    if (!episode) {
        refreshWebViewForegroundSession();
        log(QStringLiteral("Skipped unauthenticated native foreground"), Analytics::LogLevel::Info);
        return;
    }
    // Saved at once, so the episode is not lost if the app ends before it is reported.
    persistEpisodeQueue();
    refreshWebViewForegroundSession();
    log(QStringLiteral("Native app foregrounded"), Analytics::LogLevel::Info,
        {{QStringLiteral("activation_reason"), activationReasonText(reason)},
         {QStringLiteral("foreground_session_id"), episode->id},
         {QStringLiteral("product_platform"), productPlatform}});
}

void NativeEngagementAnalytics::endForeground()
{
    // No save is needed: only the open id changes, and encode() does not write it. The episode
    // itself stays pending until it is reported.
    queue().endForeground();
    refreshWebViewForegroundSession();
}

void NativeEngagementAnalytics::bindAuthenticatedUser(const QString &userId)
{
    queue().bindAuthenticatedUser(userId);
    persistEpisodeQueue();
    refreshWebViewForegroundSession();
}

void NativeEngagementAnalytics::resetForAuthenticationBoundary()
{
    // This empties the pending list, so the save that follows removes the stored value altogether.
    queue().resetForAuthenticationBoundary();
    persistEpisodeQueue();
    refreshWebViewForegroundSession();
}

std::optional<QString> NativeEngagementAnalytics::foregroundSessionId() { return queue().currentEpisodeId; }

QString NativeEngagementAnalytics::makeWebViewForegroundSessionScript(std::optional<bool> attributionSupported,
                                                                      const std::optional<QString> &foregroundSessionId)
{
    // An unresolved backend counts as unsupported. In that case, or with no open episode, the
    // script deletes the variable, so a page does not go on using an old id.
    if (attributionSupported.value_or(false) && foregroundSessionId) {
        // Written as a JSON string, so the id can never end the literal.
        const QByteArray array = QJsonDocument(QJsonArray{*foregroundSessionId}).toJson(QJsonDocument::Compact);
        // Wrapping the id in an array lets the JSON writer do the quoting; removing the brackets
        // turns ["3f2a"] into "3f2a".
        if (array.size() >= 2 && array.startsWith('[') && array.endsWith(']')) {
            const QString literal = QString::fromUtf8(array.mid(1, array.size() - 2));
            return QStringLiteral("window.__zelmNativeForegroundSessionId = ") + literal + QLatin1Char(';');
        }
    }
    return QStringLiteral("delete window.__zelmNativeForegroundSessionId;");
}

QString NativeEngagementAnalytics::webViewForegroundSessionScript()
{
    const std::optional<bool> supported =
        m_deps.compatibility ? m_deps.compatibility->isAttributionSupported() : std::nullopt;
    return makeWebViewForegroundSessionScript(supported, foregroundSessionId());
}

// Time, zone and reason come from the episode, while device id and app version are read at sending
// time. An episode queued before an update is therefore reported with the newer version.
AnyCodable NativeEngagementAnalytics::event(const NativeForegroundEpisode &episode) const
{
    const std::int64_t millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(episode.activatedAt.time_since_epoch()).count();
    AnyCodable::Object metadata{
        {"device_id", (m_deps.analytics ? m_deps.analytics->deviceId() : QString()).toStdString()},
        {"platform", productPlatform.toStdString()},
        {"activation_reason", activationReasonText(episode.reason).toStdString()},
        {"foreground_session_id", episode.id.toStdString()},
        {"client_timestamp_ms", millis},
        {"timezone_offset_minutes", std::int64_t(episode.timezoneOffsetMinutes)},
        {"time_zone", episode.timeZoneIdentifier.toStdString()},
        {"app_version", AppVersion::current().toStdString()},
        {"build_number", AppVersion::buildNumber().toStdString()},
    };
    return AnyCodable::Object{
        {"eventName", std::string("native_app_foregrounded")},
        {"metadata", std::move(metadata)},
    };
}

QCoro::Task<void> NativeEngagementAnalytics::persistPendingForegrounds()
{
    const auto life = m_guard.life();
    if (m_persistenceInFlight || !queue().authenticatedUserId)
        co_return;
    // Set before the first suspension, so a second call made while this one waits returns at once.
    // Each later exit on a live object clears it again.
    m_persistenceInFlight = true;

    bool supported = false;
    try {
        auto wait = m_deps.compatibility->waitForAttributionSupport(life.token());
        supported = co_await wait;
    } catch (const Cancelled &) {
        // Cancelled means that either this object or the compatibility object is going away. The
        // life check below tells the two apart.
        supported = false;
    }
    if (!life)
        co_return;
    // The episodes stay queued, so a later call can try again once the backend has answered.
    if (!supported) {
        m_persistenceInFlight = false;
        co_return;
    }

    while (!queue().pendingEpisodes.empty() && queue().authenticatedUserId) {
        // User and episode are copied because the queue may be changed while the call is
        // suspended, which would leave references into it dangling.
        const QString user = *queue().authenticatedUserId;
        const NativeForegroundEpisode episode = queue().pendingEpisodes.front();
        std::exception_ptr failure;
        try {
            auto call = m_deps.currentClient().analyticsClientTrackEvent(event(episode));
            co_await call;
        } catch (...) {
            // The failure is kept rather than handled here, since logging it uses members and the
            // life check has to come first.
            failure = std::current_exception();
        }
        if (!life)
            co_return;
        if (failure) {
            log(QStringLiteral("Failed to persist native foreground event"), Analytics::LogLevel::Warn,
                {{QStringLiteral("foreground_session_id"), episode.id}, {QStringLiteral("error"), describeException(failure, {.unknown = QStringLiteral("unknown error")})}});
            // The failed episode stays at the front, so the next run begins with it.
            m_persistenceInFlight = false;
            co_return;
        }
        // Signed out or switched meanwhile: what is queued now is not ours.
        if (queue().authenticatedUserId != user)
            break;
        // Saving after each accepted episode, not once at the end, keeps a restart from sending
        // the whole batch again.
        queue().markPersisted(episode.id);
        persistEpisodeQueue();
    }
    m_persistenceInFlight = false;
}

} // namespace zelm::telemetry
