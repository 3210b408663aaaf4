#pragma once

#include "core/Clock.h"
#include "core/MissingDependencies.h"
#include "core/Coro.h"
#include "core/TaskGuard.h"
#include "core/json/AnyCodable.h"
#include "telemetry/Analytics.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimeZone>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zelm {
class NotificationCenter;
class UserDefaults;
}
namespace zelm::realtime {
class ConvexClient;
}

namespace zelm::telemetry {

enum class NativeEngagementActivationReason { ColdForeground, WarmResume };
QString activationReasonText(NativeEngagementActivationReason reason);
std::optional<NativeEngagementActivationReason> activationReasonFromText(const QString &text);

struct NativeForegroundEpisode {
    QString id;
    NativeEngagementActivationReason reason = NativeEngagementActivationReason::ColdForeground;
    WallTime activatedAt;
    int timezoneOffsetMinutes = 0;
    QString timeZoneIdentifier;

    bool operator==(const NativeForegroundEpisode &) const = default;
};

// The open episode and the episodes the backend has not accepted yet, for
// one signed-in user. Only the newest episodes are kept when it grows past
// its cap (a long stretch offline, or a backend that never accepts them).
struct NativeForegroundEpisodeQueue {
    static constexpr std::size_t maxPendingEpisodes = 200;

    std::optional<QString> currentEpisodeId; // never stored
    std::vector<NativeForegroundEpisode> pendingEpisodes; // oldest first
    std::optional<QString> authenticatedUserId;

    // Nothing without a bound user (and no episode is open then).
    std::optional<NativeForegroundEpisode> begin(NativeEngagementActivationReason reason, const QString &id,
                                                 WallTime activatedAt, const QTimeZone &timeZone);
    void endForeground() { currentEpisodeId.reset(); }
    void markPersisted(const QString &id);
    // Another user's episodes are discarded first; the same user keeps them.
    void bindAuthenticatedUser(const QString &userId);
    void resetForAuthenticationBoundary();
    void dropOldestBeyondCap();
};

// The queue in the user defaults, as one data value under
// "native_engagement.pending_foregrounds.v1".
class NativeForegroundEpisodeStore {
public:
    static inline const QString key = QStringLiteral("native_engagement.pending_foregrounds.v1");

    explicit NativeForegroundEpisodeStore(UserDefaults &defaults) : m_defaults(defaults) {}

    // An empty queue when nothing is stored; throws std::runtime_error when
    // the stored value does not decode. A queue stored without a user keeps
    // no episodes.
    NativeForegroundEpisodeQueue load() const;
    // Removes the value when nothing is pending. Throws std::runtime_error
    // when it could not be stored.
    void save(const NativeForegroundEpisodeQueue &queue);

    static QByteArray encode(const NativeForegroundEpisodeQueue &queue);
    static NativeForegroundEpisodeQueue decode(const QByteArray &data);

private:
    UserDefaults &m_defaults;
};

// Whether the backend takes the attribution fields, as the version check
// last said. Waiters poll it (any thread may ask); the wait is bounded, and
// a backend that has not said by then counts as not taking them.
class NativeAnalyticsSchemaCompatibility {
public:
    enum class Resolution { Unresolved, Unsupported, Supported };
    static constexpr Duration pollInterval = std::chrono::milliseconds(25);
    static constexpr Duration waitLimit = std::chrono::seconds(10);

    // `notifications` (main thread) hears every change of the resolution.
    NativeAnalyticsSchemaCompatibility(Scheduler &scheduler, NotificationCenter *notifications);
    ~NativeAnalyticsSchemaCompatibility();
    NativeAnalyticsSchemaCompatibility(const NativeAnalyticsSchemaCompatibility &) = delete;
    NativeAnalyticsSchemaCompatibility &operator=(const NativeAnalyticsSchemaCompatibility &) = delete;

    static NativeAnalyticsSchemaCompatibility &shared();

    void setAttributionSupported(bool supported);
    Resolution resolution() const;
    // None while unresolved.
    std::optional<bool> isAttributionSupported() const;

    // Main thread. Throws Cancelled when `cancel` fires (or this object
    // goes); false when nothing was resolved within the limit.
    QCoro::Task<bool> waitForAttributionSupport(CancellationToken cancel = {});
    // The attribution arguments to send: both when supported, neither
    // otherwise.
    template <class Platform>
    QCoro::Task<std::pair<std::optional<Platform>, std::optional<QString>>>
    arguments(Platform platform, std::optional<QString> foregroundSessionId, CancellationToken cancel = {})
    {
        auto wait = waitForAttributionSupport(std::move(cancel));
        const bool supported = co_await wait;
        if (!supported)
            co_return std::pair<std::optional<Platform>, std::optional<QString>>();
        co_return std::pair<std::optional<Platform>, std::optional<QString>>(std::move(platform),
                                                                             std::move(foregroundSessionId));
    }
    QCoro::Task<std::optional<QString>> analyticsForegroundSessionId(std::optional<QString> foregroundSessionId,
                                                                     CancellationToken cancel = {});

private:
    Scheduler &m_scheduler;
    NotificationCenter *m_notifications;
    std::unique_ptr<QObject> m_home;
    mutable std::mutex m_supportLock;
    Resolution m_resolution = Resolution::Unresolved;
    TaskGuard m_guard;
};

// Foreground episodes of the signed-in user: opened as the app comes to the
// front, carried by web pages and mutations as the foreground session id,
// and reported to the backend as "native_app_foregrounded" once it takes
// them. Main thread.
class NativeEngagementAnalytics : public AuthenticatedUserBinding {
public:
    static inline const QString foregroundSessionChangedNotification =
        QStringLiteral("com.zelm.nativeForegroundSessionChanged");
    static inline const QString productPlatform = QStringLiteral("desktop");
    static inline const QString subsystem = QStringLiteral("native_engagement");

    struct Dependencies {
        Scheduler *scheduler = nullptr;
        UserDefaults *defaults = nullptr;
        NotificationCenter *notifications = nullptr;
        // Records the log lines; told of identified users through the binding.
        Analytics *analytics = nullptr;
        NativeAnalyticsSchemaCompatibility *compatibility = nullptr;
        // The shared backend client of the moment.
        std::function<realtime::ConvexClient &()> currentClient;
        // Optional: empty reads the system's zone.
        std::function<QTimeZone()> currentTimeZone;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("NativeEngagementAnalytics"))
                .require("scheduler", scheduler)
                .require("defaults", defaults)
                .require("notifications", notifications)
                .require("analytics", analytics)
                .require("compatibility", compatibility)
                .require("currentClient", currentClient)
                .names();
        }
    };

    explicit NativeEngagementAnalytics(Dependencies dependencies);
    ~NativeEngagementAnalytics() override;
    NativeEngagementAnalytics(const NativeEngagementAnalytics &) = delete;
    NativeEngagementAnalytics &operator=(const NativeEngagementAnalytics &) = delete;

    // Over the shared services; registers itself with Analytics::shared().
    static NativeEngagementAnalytics &shared();

    void beginForeground(NativeEngagementActivationReason reason);
    void endForeground();
    void bindAuthenticatedUser(const QString &userId) override;
    void resetForAuthenticationBoundary();
    // Reports pending episodes, oldest first, one at a time; one run at a
    // time. Stops at the first failure, leaving the rest queued.
    QCoro::Task<void> persistPendingForegrounds();

    std::optional<QString> foregroundSessionId();
    QString webViewForegroundSessionScript();
    static QString makeWebViewForegroundSessionScript(std::optional<bool> attributionSupported,
                                                      const std::optional<QString> &foregroundSessionId);
    // The backend event for one episode, with the build's current version.
    AnyCodable event(const NativeForegroundEpisode &episode) const;

    // For tests and diagnostics.
    const NativeForegroundEpisodeQueue &episodes() { return queue(); }
    bool isPersisting() const { return m_persistenceInFlight; }

private:
    NativeForegroundEpisodeQueue &queue();
    void persistEpisodeQueue();
    void refreshWebViewForegroundSession();
    void log(const QString &message, Analytics::LogLevel level, const Analytics::Metadata &metadata = {});

    Dependencies m_deps;
    NativeForegroundEpisodeStore m_store;
    std::optional<NativeForegroundEpisodeQueue> m_episodes; // loaded on first use
    bool m_persistenceInFlight = false;
    TaskGuard m_guard;
};

} // namespace zelm::telemetry
