#pragma once

#include "auth/ZelmAuthProviderGeneration.h"
#include "backend/api/NativeToolsDevicesDeregisterRetirement.h"
#include "backend/realtime/Subscription.h"
#include "backend/realtime/WebSocketState.h"
#include "core/Clock.h"
#include "core/MissingDependencies.h"
#include "core/NotificationCenter.h"
#include "core/TaskGuard.h"
#include "core/OneShot.h"
#include "devicetools/DeviceHeartbeatGate.h"
#include "devicetools/DeviceToolSession.h"
#include "devicetools/LocalToolResult.h"
#include "devicetools/NativeToolRequest.h"
#include "telemetry/Analytics.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>


namespace zelm {
class UserDefaults;
}
namespace zelm::platform {
class HttpClient;
}
namespace zelm::api {
class AttachmentUploader;
}

namespace zelm::devicetools {

class NativePermissions;
class NetworkPathSource;
class NimbetCodexBridge;
class SystemEventSource;
class ToolReaders;

// A stop deregisters the device only while the service is still idle in the
// generation that stop created.
struct DeviceRetirementPolicy {
    static bool shouldDeregister(std::int64_t departingLifecycleGeneration, std::int64_t currentLifecycleGeneration,
                                 bool isListening)
    {
        return !isListening && departingLifecycleGeneration == currentLifecycleGeneration;
    }
};

// An attachment in the backend's file store.
struct VFSUploadResult {
    std::string vfsFileId;
    std::string fileName;
    std::string mimeType;
};

// Lets the assistant's agent run tools on this computer while a user is
// signed in: its own backend session, a live subscription to the requests
// queued for this device, their execution through the local readers, the
// attachments tool and the coding-agent hand-off, and heartbeats that keep
// the device registered with what it can serve now. Main thread.
class DeviceToolService : public QObject {
    Q_OBJECT
public:
    using LogLevel = telemetry::Analytics::LogLevel;
    using Metadata = telemetry::Analytics::Metadata;
    // One structured "app_log" record of the subsystem "device-tools".
    using AppLog = std::function<void(const QString &message, LogLevel level, const Metadata &metadata)>;

    static constexpr const char *sequenceKey = "nativeDeviceHeartbeatSequence";
    static constexpr int maxSubscriptionFailures = 10;
    static constexpr Duration subscriptionRetryDelay = std::chrono::seconds(5);
    static constexpr Duration resumeDebounce = std::chrono::seconds(5);
    static constexpr Duration heartbeatInterval = std::chrono::seconds(60);
    static constexpr Duration heartbeatRetry = std::chrono::seconds(1);
    static constexpr Duration heartbeatDeadline = std::chrono::seconds(15);
    static constexpr Duration capabilityRefreshWindow = std::chrono::seconds(30);
    // Attachments above this size stay on the device.
    static constexpr qint64 defaultMaxAttachmentBytes = 50 * 1024 * 1024;

    struct Dependencies {
        Scheduler *scheduler = nullptr;
        UserDefaults *defaults = nullptr;
        NotificationCenter *notifications = nullptr;
        DeviceToolSessionFactory makeSession;
        ToolReaders *readers = nullptr;
        const NativePermissions *permissions = nullptr;
        const NimbetCodexBridge *codex = nullptr;
        // May be null: no wake or activation restarts.
        SystemEventSource *systemEvents = nullptr;
        // May be null: the network counts as always available.
        NetworkPathSource *networkPath = nullptr;
        // Attachments go to the file store through this.
        platform::HttpClient *uploadHttp = nullptr;
        // The presence host and client; empty means the built-in host.
        QUrl presenceBaseUrl;
        platform::HttpClient *presenceHttp = nullptr;
        QString deviceId;
        QString appVersion;
        AppLog appLog;
        qint64 maxAttachmentBytes = defaultMaxAttachmentBytes;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("DeviceToolService"))
                .require("scheduler", scheduler)
                .require("makeSession", makeSession)
                .require("readers", readers)
                .require("uploadHttp", uploadHttp)
                .require("appLog", appLog)
                .names();
        }
    };

    // The application's shared services (sign-in, readers, settings).
    static Dependencies liveDependencies();
    static DeviceToolService &shared();

    explicit DeviceToolService(Dependencies dependencies, QObject *parent = nullptr);
    ~DeviceToolService() override;

    // Begins a listening period; nothing while one runs.
    void start();
    // Ends it and retires the backend session in the background; nothing
    // while idle.
    void stop();

    bool isListening() const { return m_isListening; }
    const std::vector<NativeToolRequest> &pendingRequests() const { return m_pendingRequests; }

    // For diagnostics and tests.
    std::int64_t lifecycleGeneration() const { return m_lifecycleGeneration; }
    const std::set<std::string> &processingRequests() const { return m_processingRequests; }
    bool isNetworkAvailable() const { return m_isNetworkAvailable; }
    bool hasConfirmedRegistration() const { return m_hasConfirmedRegistration; }
    int consecutiveSubscriptionFailures() const { return m_consecutiveSubscriptionFailures; }
    const DeviceHeartbeatGate &heartbeatGate() const { return m_heartbeatGate; }
    bool hasHeartbeatLoop() const { return m_heartbeatTask.has_value(); }
    bool hasSubscription() const { return m_subscription.isActive(); }
    bool hasCapabilityRefresh() const { return m_capabilityRefreshTask != nullptr; }
    DeviceToolSession *session() const { return m_session.get(); }

    // The capabilities this machine can serve now, for `codexOwner`.
    QStringList deviceCapabilities(const std::optional<std::string> &codexOwner) const;
    // The local result of one reader answer (the envelope's bytes).
    enum class ReaderKind { Messages, Contacts };
    static LocalToolResult readerResult(const QByteArray &answer, ReaderKind kind);
    static const std::set<std::string> &heicTypes();

Q_SIGNALS:
    void listeningChanged(bool listening);
    void pendingRequestsChanged();

private:
    struct RefreshTask {
        QUuid id;
        CancellationToken cancel = CancellationToken::create();
        OneShot<bool> finished;
    };

    // Lifecycle.
    void createClient();
    void setListening(bool listening);
    void cancelCapabilityRefresh();
    QCoro::Task<void> retireSession(DeviceToolSession *session, std::int64_t departingGeneration, QString deviceId,
                                    api::NativeToolsDevicesDeregisterRetirement retirement);
    QCoro::Task<void> deregisterIfStillIdle(DeviceToolSession *session, std::int64_t departingGeneration,
                                            QString deviceId, api::NativeToolsDevicesDeregisterRetirement retirement,
                                            CancellationToken stop);
    void appLog(const QString &message, LogLevel level, const Metadata &metadata = {}) const;

    // Subscription and recovery.
    void startSubscription();
    void onSubscriptionValue(std::uint64_t subscriptionGeneration, const AnyCodable &value);
    void onSubscriptionFailure(std::uint64_t subscriptionGeneration, const QString &description);
    QCoro::Task<void> retrySubscriptionLater();
    void giveUpSubscription();
    void observeWebSocketState();
    void onWebSocketState(realtime::WebSocketState state);
    void handleForegroundResume(const QString &reason);
    void observeSystemEvents();
    void removeSystemEventObservers();
    void startNetworkMonitoring();
    void stopNetworkMonitoring();
    void onNetworkPath(bool satisfied);

    // Requests.
    void handleRequests(std::vector<NativeToolRequest> requests);
    QCoro::Task<void> runRequest(NativeToolRequest request, std::int64_t generation,
                                 std::optional<auth::ZelmAuthPublicationLifetime> lifetime);
    QCoro::Task<void> executeRequest(NativeToolRequest request, std::int64_t generation,
                                     std::optional<auth::ZelmAuthPublicationLifetime> lifetime);
    bool isCurrentHandoff(std::int64_t generation, const std::optional<auth::ZelmAuthPublicationLifetime> &lifetime) const;
    QCoro::Task<LocalToolResult> executeToolLocally(NativeToolRequest request,
                                                    std::optional<auth::ZelmAuthPublicationLifetime> lifetime);
    QCoro::Task<LocalToolResult> executeHandoff(NativeToolRequest request,
                                                std::optional<auth::ZelmAuthPublicationLifetime> lifetime);
    std::optional<std::string> nativePermissionError(const std::string &toolName) const;
    QCoro::Task<LocalToolResult> executeReaderTool(NativeToolRequest request, ReaderKind kind);
    QCoro::Task<void> markExecuting(std::string requestId);
    QCoro::Task<void> submitResult(std::string requestId, bool success, std::optional<AnyCodable::Object> result,
                                   std::optional<std::string> error);

    // Attachments.
    QCoro::Task<LocalToolResult> executeIMessageAttachmentsTool(NativeToolRequest request);
    QCoro::Task<VFSUploadResult> uploadAttachmentToVFS(QString filePath, std::string fileName, std::string mimeType,
                                                       std::string sessionId);

    // Heartbeat.
    void startHeartbeat(bool requiresAuthentication, bool preserveInFlightAuthAttempt);
    QCoro::Task<void> heartbeatLoop(std::int64_t generation, CancellationToken task);
    QCoro::Task<bool> authenticateHeartbeatClient(std::int64_t generation, CancellationToken task);
    QCoro::Task<DeviceHeartbeatOutcome> sendHeartbeatWithTimeout();
    QCoro::Task<void> runBeat(OneShot<DeviceHeartbeatOutcome> box, std::int64_t beatSequence,
                              std::int64_t loopGeneration);
    QCoro::Task<DeviceHeartbeatOutcome> sendHeartbeat(std::int64_t beatSequence, std::int64_t loopGeneration);
    api::NativeToolsDevicesDeregisterRetirement reserveHeartbeatRetirement(bool signedOut);
    std::shared_ptr<RefreshTask> refreshCapabilitiesAfterPermissionChange();
    QCoro::Task<void> runCapabilityRefresh(std::shared_ptr<RefreshTask> task, std::int64_t loopGeneration);
    bool refreshMayGoOn(const RefreshTask &task, std::int64_t loopGeneration) const;
    void persistSequence(std::int64_t sequence);

    Dependencies m_deps;

    bool m_isListening = false;
    std::int64_t m_lifecycleGeneration = 0;
    std::vector<NativeToolRequest> m_pendingRequests;
    std::shared_ptr<DeviceToolSession> m_session;
    realtime::Subscription m_subscription;
    // Advances with every (re)subscription, so deliveries of an ended one are dropped.
    std::uint64_t m_subscriptionGeneration = 0;
    QMetaObject::Connection m_webSocketStateConnection;
    QMetaObject::Connection m_authStateConnection;
    WebSocketReconnectGate m_reconnectGate;
    std::set<std::string> m_processingRequests;
    int m_consecutiveSubscriptionFailures = 0;
    std::optional<MonotonicTime> m_lastRestartAt;
    std::optional<CancellationToken> m_heartbeatTask;
    std::shared_ptr<RefreshTask> m_capabilityRefreshTask;
    std::optional<QUuid> m_capabilityRefreshTaskId;
    std::int64_t m_capabilityRefreshGeneration = 0;
    bool m_hasConfirmedRegistration = false;
    DeviceHeartbeatGate m_heartbeatGate;
    std::int64_t m_heartbeatLoopGeneration = 0;
    std::optional<std::int64_t> m_heartbeatAuthAttemptGeneration;
    bool m_networkMonitoring = false;
    QMetaObject::Connection m_networkConnection;
    bool m_isNetworkAvailable = true;
    QMetaObject::Connection m_wakeObserver;
    QMetaObject::Connection m_activeObserver;
    std::optional<NotificationCenter::ObserverId> m_permissionsObserver;
    int m_heartbeatAuthFailureStreak = 0;
    std::unique_ptr<api::AttachmentUploader> m_uploader;
    // Sessions stopped and still retiring (deregistration, sign-out of their
    // client), until that ends. They go with the service, right after the
    // guard: their retirement stops at its next step and never reaches the
    // services the app has already closed.
    std::vector<std::shared_ptr<DeviceToolSession>> m_retiring;

    // Last, so it goes first: tasks that resume later find it cancelled.
    TaskGuard m_guard;
};

} // namespace zelm::devicetools
