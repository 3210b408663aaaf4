#pragma once

#include "core/Clock.h"
#include "core/MissingDependencies.h"
#include "core/TaskGuard.h"
#include "core/json/AnyCodable.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace zelm::realtime {
class ConvexClient;
}
namespace zelm::telemetry {
class NativeAnalyticsSchemaCompatibility;
}

namespace zelm::quicklaunch {

// A chat begun in the launcher that received its first message.
struct QuickLaunchChatSubmissionAnalyticsEvent {
    QString threadId;
    WallTime messageSentAt;
    std::optional<QString> foregroundSessionId;

    AnyCodable metadata() const;
    AnyCodable convexEvent() const;
};

// One moment of a task created from the launcher.
class QuickLaunchTaskCreationAnalyticsEvent {
public:
    enum class Kind { Submitted, Created, Failed };

    static QuickLaunchTaskCreationAnalyticsEvent submitted();
    static QuickLaunchTaskCreationAnalyticsEvent created(const QString &taskId, std::optional<QString> foregroundSessionId);
    static QuickLaunchTaskCreationAnalyticsEvent failed(const QString &errorType);

    Kind kind() const { return m_kind; }
    const QString &taskId() const { return m_text; }
    const std::optional<QString> &foregroundSessionId() const { return m_foregroundSessionId; }
    QString eventName() const;
    AnyCodable metadata() const;
    AnyCodable convexEvent() const;

    bool operator==(const QuickLaunchTaskCreationAnalyticsEvent &) const = default;

private:
    Kind m_kind = Kind::Submitted;
    QString m_text; // the task id or the error type
    std::optional<QString> m_foregroundSessionId;
};

// Sends the launcher's attribution events through "analytics/client:trackEvent".
// A failed call loses that event (logged as a warning) and never stops the
// submission. Main thread.
class QuickLaunchSubmissionAnalytics final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        std::function<realtime::ConvexClient *()> client;
        // Tells whether the backend takes the foreground session id.
        telemetry::NativeAnalyticsSchemaCompatibility *compatibility = nullptr;
        std::function<void(const QString &message)> logWarning;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("QuickLaunchSubmissionAnalytics"))
                .require("client", client)
                .require("compatibility", compatibility)
                .require("logWarning", logWarning)
                .names();
        }
    };

    explicit QuickLaunchSubmissionAnalytics(Dependencies dependencies, QObject *parent = nullptr);
    ~QuickLaunchSubmissionAnalytics() override;

    // Returns at once; the event goes out once the attribution support is known.
    void trackAcceptedChat(const QString &threadId, WallTime messageSentAt, std::optional<QString> foregroundSessionId);
    // Completes after the backend's answer or the failure log; never throws.
    QCoro::Task<void> trackTaskCreation(QuickLaunchTaskCreationAnalyticsEvent event);

private:
    QCoro::Task<void> sendChat(QString threadId, WallTime messageSentAt, std::optional<QString> foregroundSessionId);
    QCoro::Task<void> send(AnyCodable event);
    QCoro::Task<std::optional<QString>> resolve(std::optional<QString> foregroundSessionId);
    void warn(const QString &message);

    Dependencies m_deps;
    TaskGuard m_guard;
};

} // namespace zelm::quicklaunch
