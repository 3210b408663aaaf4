/*
 * Starts a task from the launcher's text, or opens the task composer when the text is blank. start
 * resolves the text into an action and shows the main window through either path. A task then goes
 * through the detached coroutine run, which reports the submission, creates the task, reports the
 * outcome and navigates to it; the composer is asked for after a short delay. Both paths record
 * the session generation first and compare it again before they act.
 */
#include "quicklaunch/actions/QuickLaunchNewTask.h"

#include "quicklaunch/actions/QuickLaunchSubmissionAnalytics.h"

#include "backend/realtime/ConvexClient.h"
#include "core/ExceptionText.h"
#include "core/Logger.h"
#include "core/Safely.h"

#include <QPointer>

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace zelm::quicklaunch {

namespace {
const Logger logger("quicklaunch-task");
}

// "  buy milk " starts a task titled "buy milk", while a query of spaces only opens the composer.
QuickLaunchNewTaskAction QuickLaunchNewTaskAction::resolve(const QString &query)
{
    // QString::trimmed() takes the Unicode white space and line breaks.
    const QString title = query.trimmed();
    return title.isEmpty() ? openComposer() : startTask(title);
}

QString QuickLaunchNewTaskAction::destinationPath(const QString &taskId)
{
    return QStringLiteral("/?taskId=") + taskId;
}

QuickLaunchNewTask::QuickLaunchNewTask(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
}

QuickLaunchNewTask::~QuickLaunchNewTask() = default;

// Rethrows the exception to reach its dynamic type, then demangles the name; the
// std::runtime_error that run throws without a client is reported as "std::runtime_error". The
// demangled buffer comes from malloc, hence std::free. If demangling fails the raw name is used,
// and anything not derived from std::exception is "Unknown".
QString QuickLaunchNewTask::errorTypeName(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("Unknown");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        int status = 0;
        std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                        &std::free);
        return status == 0 && name ? QString::fromUtf8(name.get()) : QString::fromUtf8(typeid(e).name());
    } catch (...) {
        return QStringLiteral("Unknown");
    }
}

// Signing out ends a job even if the generation has not changed yet. A callback that is not set
// does not hold a job back.
bool QuickLaunchNewTask::current(std::uint64_t generation) const
{
    const bool signedIn = !m_deps.signedIn || m_deps.signedIn();
    return signedIn && (!m_deps.generation || m_deps.generation() == generation);
}

void QuickLaunchNewTask::start(const QString &query)
{
    const QuickLaunchNewTaskAction action = QuickLaunchNewTaskAction::resolve(query);
    if (action.kind() == QuickLaunchNewTaskAction::Kind::StartTask)
        startTaskWithPersonalAssistant(action.title());
    else
        openTaskComposer();
}

void QuickLaunchNewTask::startTaskWithPersonalAssistant(const QString &title)
{
    if (m_deps.showMainWindow)
        m_deps.showMainWindow();
    const std::uint64_t generation = m_deps.generation ? m_deps.generation() : 0;
    std::optional<QString> foreground = m_deps.foregroundSessionId ? m_deps.foregroundSessionId() : std::nullopt;
    detach(run(title, generation, std::move(foreground)), logger, "QuickLaunchNewTask::run");
}

void QuickLaunchNewTask::openTaskComposer()
{
    if (m_deps.showMainWindow)
        m_deps.showMainWindow();
    // Recorded before the delay, so a session change within those 300 ms drops the request.
    const std::uint64_t generation = m_deps.generation ? m_deps.generation() : 0;
    if (!m_deps.scheduler)
        return;
    QPointer<QuickLaunchNewTask> self(this);
    // The callback may run after this object is destroyed, so it holds a QPointer and tests it
    // before any member.
    m_deps.scheduler->schedule(composerDelay, [self, generation] {
        if (!self || !self->current(generation) || !self->m_deps.openComposer)
            return;
        callSafely(logger, "QuickLaunchNewTask.openComposer", [&] { self->m_deps.openComposer(generation); });
    });
}

QCoro::Task<void> QuickLaunchNewTask::run(QString title, std::uint64_t generation,
                                          std::optional<QString> foregroundSessionId)
{
    const TaskLife life = m_guard.life();
    if (!current(generation))
        co_return;
    // Awaited so that the submission is reported before the creation begins. trackTaskCreation
    // catches its own errors, so failing analytics do not stop the task.
    if (m_deps.analytics) {
        auto tracking = m_deps.analytics->trackTaskCreation(QuickLaunchTaskCreationAnalyticsEvent::submitted());
        co_await tracking;
        if (!life || !current(generation))
            co_return;
    }
    QString taskId;
    // The exception is kept for later because co_await is not allowed inside a catch handler, and
    // the failure report below has to be awaited.
    std::exception_ptr failure;
    try {
        realtime::ConvexClient *client = m_deps.client ? m_deps.client() : nullptr;
        // Thrown inside the try so that a missing client takes the same path as a failed call:
        // reported, then logged.
        if (!client)
            throw std::runtime_error("no backend client");
        const std::optional<api::TasksMutationsCreateTaskWithSessionMessageOrigin> origin =
            api::TasksMutationsCreateTaskWithSessionMessageOrigin::macos;
        auto creating = client->tasksMutationsCreateTaskWithSession(title.toStdString(), std::nullopt, std::nullopt,
                                                                    std::nullopt, std::nullopt, std::nullopt,
                                                                    std::nullopt, std::nullopt, std::nullopt,
                                                                    std::nullopt, origin);
        const api::TasksMutationsCreateTaskWithSessionResult created = co_await creating;
        taskId = QString::fromStdString(created.taskId);
    } catch (...) {
        failure = std::current_exception();
    }
    // Applies to success and failure alike: a task created for a session that has ended is neither
    // reported nor opened.
    if (!life || !current(generation))
        co_return;
    if (failure) {
        if (m_deps.analytics) {
            auto tracking = m_deps.analytics->trackTaskCreation(
                QuickLaunchTaskCreationAnalyticsEvent::failed(errorTypeName(failure)));
            co_await tracking;
            // Only a log line follows, so it is enough that the object still exists.
            if (!life)
                co_return;
        }
        if (m_deps.logError)
            m_deps.logError(QStringLiteral("Failed to start task: ") + describeException(failure));
        co_return;
    }
    if (m_deps.analytics) {
        auto tracking = m_deps.analytics->trackTaskCreation(
            QuickLaunchTaskCreationAnalyticsEvent::created(taskId, std::move(foregroundSessionId)));
        co_await tracking;
        // Another account's window must not open this task.
        if (!life || !current(generation))
            co_return;
    }
    if (m_deps.navigate)
        m_deps.navigate(QuickLaunchNewTaskAction::destinationPath(taskId));
}

} // namespace zelm::quicklaunch

#include "moc_QuickLaunchNewTask.cpp"
