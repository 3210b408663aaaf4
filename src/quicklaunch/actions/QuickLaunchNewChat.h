#pragma once

#include "quicklaunch/model/QuickLaunchAttachments.h"
#include "core/MissingDependencies.h"

#include "core/Clock.h"
#include "core/OneShot.h"
#include "core/TaskGuard.h"
#include "core/json/AnyCodable.h"
#include "platform/HttpClient.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zelm::realtime {
class ConvexClient;
}

namespace zelm::quicklaunch {

class QuickLaunchSubmissionAnalytics;

// A new chat from the launcher: creates the thread, opens it in the main
// window, uploads the attachments all at once (one job each), and sends the
// text with them as the first message, in the order the uploads finished. The job runs on after the launcher is gone;
// it stops quietly when the web session changed (sign-out, another
// account), and a failure is told to the user. Main thread.
class QuickLaunchNewChat final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        std::function<realtime::ConvexClient *()> client;
        platform::HttpClient *http = nullptr;
        QString appVersion;
        // The web session's generation: a job of an older one sends nothing.
        std::function<std::uint64_t()> generation;
        std::function<void(const QString &threadId)> openThread;
        std::function<void(const QString &message)> logError;
        // What the user sees when the message could not be sent.
        std::function<void(const QString &message)> tellUser;
        // Optional: told of each chat whose first message went out; empty: nobody else is.
        std::function<void(const QString &threadId)> sent;
        // Told of the chat once its first message went out.
        QuickLaunchSubmissionAnalytics *analytics = nullptr;
        std::function<WallTime()> now;
        std::function<std::optional<QString>()> foregroundSessionId;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("QuickLaunchNewChat"))
                .require("client", client)
                .require("http", http)
                .require("generation", generation)
                .require("openThread", openThread)
                .require("logError", logError)
                .require("tellUser", tellUser)
                .require("analytics", analytics)
                .require("now", now)
                .require("foregroundSessionId", foregroundSessionId)
                .names();
        }
    };

    explicit QuickLaunchNewChat(Dependencies dependencies, QObject *parent = nullptr);
    ~QuickLaunchNewChat() override;

    // Returns at once; the job runs on the main thread.
    void start(const QString &query, std::vector<QImage> images, std::vector<QuickLaunchDroppedFile> files);

private:
    struct Upload {
        QByteArray bytes;
        QString mimeType;
        QString fileName;
    };
    QCoro::Task<void> run(QString query, std::vector<QImage> images, std::vector<QuickLaunchDroppedFile> files,
                          std::uint64_t generation, WallTime chosenAt, std::optional<QString> foregroundSessionId);
    // What the upload jobs of one chat gather.
    struct Uploads {
        std::vector<AnyCodable> descriptors;
        int lost = 0;
        std::size_t left = 0;
        OneShot<Done> done;
    };
    QCoro::Task<std::optional<AnyCodable>> upload(Upload item);
    static QCoro::Task<void> collect(QCoro::Task<std::optional<AnyCodable>> upload, std::shared_ptr<Uploads> uploads);
    bool current(std::uint64_t generation) const;
    void fail(const QString &log, const QString &user);
    void uploadFailed(const QString &what);

    Dependencies m_deps;
    TaskGuard m_guard;
};

} // namespace zelm::quicklaunch
