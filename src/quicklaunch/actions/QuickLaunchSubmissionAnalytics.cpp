/*
 * Builds the analytics events for chats and tasks started from the launcher and sends them through
 * the backend client. The event types produce their own metadata, and wrap puts it beside the
 * event name in the shape send passes on. trackAcceptedChat starts a detached job, while
 * trackTaskCreation is a task its caller can await to keep events in order. Both have resolve look
 * up the foreground session id first where the event carries one, and both turn failures into a
 * warning, so analytics errors do not reach the caller.
 */
#include "quicklaunch/actions/QuickLaunchSubmissionAnalytics.h"

#include "backend/realtime/ConvexClient.h"
#include "core/ExceptionText.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "engagement/NativeEngagementAnalytics.h"

namespace zelm::quicklaunch {

namespace {
const Logger logger("quicklaunch-analytics");

AnyCodable text(const QString &value)
{
    return AnyCodable(value.toStdString());
}

AnyCodable wrap(const QString &eventName, AnyCodable metadata)
{
    return AnyCodable(AnyCodable::Object{{"eventName", text(eventName)}, {"metadata", std::move(metadata)}});
}
} // namespace

AnyCodable QuickLaunchChatSubmissionAnalyticsEvent::metadata() const
{
    // Milliseconds since 1970 with the fraction kept.
    const double sentAt =
        std::chrono::duration<double, std::milli>(messageSentAt.time_since_epoch()).count();
    AnyCodable::Object out{{"session_id", text(threadId)},
                           {"message_sent_at", AnyCodable(sentAt)},
                           {"is_new_thread", AnyCodable(true)},
                           {"platform", AnyCodable(std::string("desktop"))}};
    // Without a foreground session the key is left out, not sent as null.
    if (foregroundSessionId)
        out.emplace("foreground_session_id", text(*foregroundSessionId));
    return AnyCodable(std::move(out));
}

AnyCodable QuickLaunchChatSubmissionAnalyticsEvent::convexEvent() const
{
    return wrap(QStringLiteral("client_chat_message_submitted"), metadata());
}

// The plain submission carries no id or error, so the default-constructed event is enough.
QuickLaunchTaskCreationAnalyticsEvent QuickLaunchTaskCreationAnalyticsEvent::submitted()
{
    return {};
}

// m_text holds the task id here but the error type in a failed event; m_kind decides which key
// metadata() writes it under.
QuickLaunchTaskCreationAnalyticsEvent QuickLaunchTaskCreationAnalyticsEvent::created(const QString &taskId,
                                                                                     std::optional<QString> foregroundSessionId)
{
    QuickLaunchTaskCreationAnalyticsEvent event;
    event.m_kind = Kind::Created;
    event.m_text = taskId;
    event.m_foregroundSessionId = std::move(foregroundSessionId);
    return event;
}

QuickLaunchTaskCreationAnalyticsEvent QuickLaunchTaskCreationAnalyticsEvent::failed(const QString &errorType)
{
    QuickLaunchTaskCreationAnalyticsEvent event;
    event.m_kind = Kind::Failed;
    event.m_text = errorType;
    return event;
}

QString QuickLaunchTaskCreationAnalyticsEvent::eventName() const
{
    switch (m_kind) {
    case Kind::Submitted: return QStringLiteral("task_creation_submitted");
    case Kind::Created: return QStringLiteral("task_created");
    case Kind::Failed: return QStringLiteral("task_creation_failed");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new kind lacks a name.
    return QStringLiteral("task_creation_submitted");
}

AnyCodable QuickLaunchTaskCreationAnalyticsEvent::metadata() const
{
    AnyCodable::Object out{{"surface", AnyCodable(std::string("spotlight"))},
                           {"task_source", AnyCodable(std::string("manual"))},
                           {"suggestion_type", AnyCodable(std::string("task"))},
                           {"assigned_to", AnyCodable(std::string("assistant"))},
                           {"scheduled", AnyCodable(false)},
                           {"has_attachments", AnyCodable(false)},
                           {"has_mentions", AnyCodable(false)},
                           {"is_a2a", AnyCodable(false)},
                           {"platform", AnyCodable(std::string("desktop"))}};
    // The shared fields above go out with each kind. A created event adds task_id and, if present,
    // foreground_session_id; a failed one adds error_type; a submitted one adds nothing.
    if (m_kind == Kind::Created) {
        out.emplace("task_id", text(m_text));
        if (m_foregroundSessionId)
            out.emplace("foreground_session_id", text(*m_foregroundSessionId));
    } else if (m_kind == Kind::Failed) {
        out.emplace("error_type", text(m_text));
    }
    return AnyCodable(std::move(out));
}

AnyCodable QuickLaunchTaskCreationAnalyticsEvent::convexEvent() const
{
    return wrap(eventName(), metadata());
}

QuickLaunchSubmissionAnalytics::QuickLaunchSubmissionAnalytics(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
}

QuickLaunchSubmissionAnalytics::~QuickLaunchSubmissionAnalytics() = default;

// Reads m_deps, so coroutines must check their life before calling it after a suspension.
void QuickLaunchSubmissionAnalytics::warn(const QString &message)
{
    if (m_deps.logWarning)
        m_deps.logWarning(message);
}

// Lets the compatibility object turn the recorded id into the one to report. Without that object
// the id is dropped, not passed on unresolved.
QCoro::Task<std::optional<QString>> QuickLaunchSubmissionAnalytics::resolve(std::optional<QString> foregroundSessionId)
{
    if (!m_deps.compatibility)
        co_return std::nullopt;
    const TaskLife life = m_guard.life();
    auto waiting = m_deps.compatibility->analyticsForegroundSessionId(std::move(foregroundSessionId), life.token());
    std::optional<QString> resolved = co_await waiting;
    co_return resolved;
}

// Throws when there is no client, so that callers handle it in the same catch as a failed call.
// The client is asked for at each send, since it can change while an id is being resolved.
QCoro::Task<void> QuickLaunchSubmissionAnalytics::send(AnyCodable event)
{
    realtime::ConvexClient *client = m_deps.client ? m_deps.client() : nullptr;
    if (!client)
        throw std::runtime_error("no backend client");
    auto call = client->analyticsClientTrackEvent(std::move(event));
    co_await call;
}

// Returns without waiting for the event, so the chat job that calls it goes on to its next step.
void QuickLaunchSubmissionAnalytics::trackAcceptedChat(const QString &threadId, WallTime messageSentAt,
                                                       std::optional<QString> foregroundSessionId)
{
    detach(sendChat(threadId, messageSentAt, std::move(foregroundSessionId)), logger,
           "QuickLaunchSubmissionAnalytics::sendChat");
}

// The parameters are taken by value, because the references given to trackAcceptedChat may end
// before this coroutine resumes.
QCoro::Task<void> QuickLaunchSubmissionAnalytics::sendChat(QString threadId, WallTime messageSentAt,
                                                           std::optional<QString> foregroundSessionId)
{
    const TaskLife life = m_guard.life();
    try {
        auto resolving = resolve(std::move(foregroundSessionId));
        std::optional<QString> resolved = co_await resolving;
        // send() reads m_deps, so the job must stop here if the object went away during the
        // lookup.
        if (!life)
            co_return;
        const QuickLaunchChatSubmissionAnalyticsEvent event{threadId, messageSentAt, std::move(resolved)};
        auto sending = send(event.convexEvent());
        co_await sending;
    } catch (...) {
        // An exception can also arrive after the object is gone; then there is nobody left to warn
        // through.
        if (life)
            warn(QStringLiteral("Quick-launch chat analytics failed: ") + describeException(std::current_exception()));
    }
}

// Completes normally even when sending fails, so a caller that awaits it needs no catch of its own
// for a failed event.
QCoro::Task<void> QuickLaunchSubmissionAnalytics::trackTaskCreation(QuickLaunchTaskCreationAnalyticsEvent event)
{
    const TaskLife life = m_guard.life();
    // Taken before the try so that the warning in the catch can name the event.
    const QString name = event.eventName();
    try {
        // Only a created event has a foreground session to look up; the other kinds are sent at
        // once.
        if (event.kind() == QuickLaunchTaskCreationAnalyticsEvent::Kind::Created) {
            auto resolving = resolve(event.foregroundSessionId());
            std::optional<QString> resolved = co_await resolving;
            if (!life)
                co_return;
            // The event is rebuilt with the same task id and the resolved session, so the id as
            // first recorded is not what gets sent.
            event = QuickLaunchTaskCreationAnalyticsEvent::created(event.taskId(), std::move(resolved));
        }
        auto sending = send(event.convexEvent());
        co_await sending;
    } catch (...) {
        if (life)
            warn(QStringLiteral("Failed to track ") + name + QStringLiteral(": ") +
                 describeException(std::current_exception()));
    }
}

} // namespace zelm::quicklaunch

#include "moc_QuickLaunchSubmissionAnalytics.cpp"
