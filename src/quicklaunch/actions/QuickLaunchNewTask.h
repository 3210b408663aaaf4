#pragma once

#include "core/Clock.h"
#include "core/MissingDependencies.h"
#include "core/TaskGuard.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace zelm::realtime {
class ConvexClient;
}

namespace zelm::quicklaunch {

class QuickLaunchSubmissionAnalytics;

// What choosing "new task" in the launcher does with the typed text.
class QuickLaunchNewTaskAction {
public:
    enum class Kind { StartTask, OpenComposer };

    static QuickLaunchNewTaskAction startTask(const QString &title) { return {Kind::StartTask, title}; }
    static QuickLaunchNewTaskAction openComposer() { return {Kind::OpenComposer, {}}; }
    // Trimmed text becomes the title; nothing left opens the composer.
    static QuickLaunchNewTaskAction resolve(const QString &query);
    // The task's page in the web app; the id goes in as it is.
    static QString destinationPath(const QString &taskId);

    Kind kind() const { return m_kind; }
    const QString &title() const { return m_title; }
    bool operator==(const QuickLaunchNewTaskAction &) const = default;

private:
    QuickLaunchNewTaskAction(Kind kind, QString title) : m_kind(kind), m_title(std::move(title)) {}
    Kind m_kind;
    QString m_title;
};

// A new task from the launcher: a task for the personal assistant with the
// typed title, opened in the main window once created, or the web app's
// task composer when nothing was typed. Each step is dropped quietly once
// the user signed out or the web session was replaced. Main thread.
class QuickLaunchNewTask final : public QObject {
    Q_OBJECT
public:
    static constexpr auto composerDelay = std::chrono::milliseconds(300);

    struct Dependencies {
        std::function<realtime::ConvexClient *()> client;
        Scheduler *scheduler = nullptr;
        std::function<bool()> signedIn;
        std::function<std::uint64_t()> generation;
        std::function<std::optional<QString>()> foregroundSessionId;
        QuickLaunchSubmissionAnalytics *analytics = nullptr;
        std::function<void()> showMainWindow;
        std::function<void(const QString &path)> navigate;
        // Asks the main window for the tasks composer of this web session.
        std::function<void(std::uint64_t generation)> openComposer;
        std::function<void(const QString &message)> logError;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("QuickLaunchNewTask"))
                .require("client", client)
                .require("scheduler", scheduler)
                .require("signedIn", signedIn)
                .require("generation", generation)
                .require("foregroundSessionId", foregroundSessionId)
                .require("analytics", analytics)
                .require("showMainWindow", showMainWindow)
                .require("navigate", navigate)
                .require("openComposer", openComposer)
                .require("logError", logError)
                .names();
        }
    };

    explicit QuickLaunchNewTask(Dependencies dependencies, QObject *parent = nullptr);
    ~QuickLaunchNewTask() override;

    // Resolves the text and starts the one or the other; returns at once.
    void start(const QString &query);
    void startTaskWithPersonalAssistant(const QString &title);
    void openTaskComposer();

    // The type name a failed creation reports.
    static QString errorTypeName(const std::exception_ptr &error);

private:
    QCoro::Task<void> run(QString title, std::uint64_t generation, std::optional<QString> foregroundSessionId);
    bool current(std::uint64_t generation) const;

    Dependencies m_deps;
    TaskGuard m_guard;
};

} // namespace zelm::quicklaunch
