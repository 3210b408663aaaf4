/*
 * Routes a tool call by name to one of four handlers and answers with the result as JSON bytes.
 * Each handler decodes its parameters, fills in defaults, awaits the service and encodes the
 * envelope. A life token taken from the guard before the await is checked after it, since the
 * executor may be destroyed while the call is suspended.
 */
#include "readers/messages/IMessageToolExecutor.h"

#include "core/ServiceRoot.h"
#include "readers/ToolDispatch.h"
#include "readers/ToolJson.h"
#include "readers/messages/IMessageGetAttachmentsParams.h"
#include "readers/messages/IMessageGetMessagesParams.h"
#include "readers/messages/IMessageListConversationsParams.h"
#include "readers/messages/IMessageResult.h"
#include "readers/messages/IMessageSearchMessagesParams.h"
#include "readers/messages/IMessageService.h"

#include <array>
#include <optional>

namespace zelm {

namespace {

// Borrows the bytes without copying, so the array must outlive the view. The handlers pass their
// own by-value parameter, which lives in the coroutine frame.
std::string_view view(const QByteArray &bytes) { return {bytes.constData(), static_cast<std::size_t>(bytes.size())}; }

QByteArray bytesOf(const std::string &json) { return QByteArray(json.data(), static_cast<qsizetype>(json.size())); }

template <class T>
QByteArray encode(const IMessageResult<T> &result)
{
    return bytesOf(result.toJson());
}

// Lenient on purpose of filtering: the text is lower-cased before the lookup, so "GROUP" is looked
// up as "group", and a missing or unmatched type means all conversations instead of an error.
ConversationType typeFrom(const std::optional<std::string> &raw)
{
    if (!raw)
        return ConversationType::all;
    const QString lower = QString::fromStdString(*raw).toLower();
    return conversationTypeFromRawValue(lower.toStdString()).value_or(ConversationType::all);
}

} // namespace

IMessageToolExecutor::IMessageToolExecutor(IMessageService &service) : m_service(service) {}

IMessageToolExecutor &IMessageToolExecutor::shared()
{
    // Building the executor also brings up the shared service, which it holds by reference.
    return ServiceRoot::current().instance<IMessageToolExecutor>(
        [] { return std::make_unique<IMessageToolExecutor>(IMessageService::shared()); });
}

QCoro::Task<QByteArray> IMessageToolExecutor::execute(QString toolName, QByteArray parameters)
{
    // These names must equal the ones in IMessageToolManifest, as they are what the agent sends
    // back. The table is static, so it outlasts any suspension of the calls it routes.
    static constexpr std::array<readers::ToolRoute<IMessageToolExecutor>, 4> routes{{
        {"list_imessage_conversations", &IMessageToolExecutor::executeListConversations},
        {"get_imessage_messages", &IMessageToolExecutor::executeGetMessages},
        {"search_imessage", &IMessageToolExecutor::executeSearchMessages},
        {"get_imessage_attachments", &IMessageToolExecutor::executeGetAttachments},
    }};
    const readers::ToolFailureWording wording{"Unknown tool: ", "Tool execution failed: "};
    return readers::dispatchTool<IMessageToolExecutor>(*this, m_guard, routes, wording, std::move(toolName),
                                                       std::move(parameters));
}

QCoro::Task<QByteArray> IMessageToolExecutor::executeListConversations(QByteArray parameters)
{
    // Must be taken before the first suspension, while the executor is known to exist.
    auto life = m_guard.life();
    // This tool alone accepts no parameters at all.
    const auto params = parameters.isEmpty()
                            ? IMessageListConversationsParams{}
                            : toolJson::decode<IMessageListConversationsParams>(view(parameters));
    // The defaults here (20, 50 for messages, 20 for search) repeat those the manifest announces;
    // change both together. A limit that was given is passed on as it is.
    auto task = m_service.listConversations(params.limit.value_or(20), typeFrom(params.type),
                                            params.unreadOnly.value_or(false), params.contactIdentifier);
    const auto result = co_await task;
    // From here on the executor may be gone, so nothing may touch a member before this check.
    life.check();
    co_return encode(result);
}

QCoro::Task<QByteArray> IMessageToolExecutor::executeGetMessages(QByteArray parameters)
{
    auto life = m_guard.life();
    const auto params = toolJson::decode<IMessageGetMessagesParams>(view(parameters));
    // An absent unreadOnly becomes false, but hasAttachments stays optional because it has three
    // meanings: true for messages with attachments, false for those without, unset for no filter.
    auto task = m_service.getMessages(params.conversationId, params.limit.value_or(50), params.before, params.since,
                                      params.unreadOnly.value_or(false), params.hasAttachments);
    const auto result = co_await task;
    life.check();
    co_return encode(result);
}

QCoro::Task<QByteArray> IMessageToolExecutor::executeSearchMessages(QByteArray parameters)
{
    auto life = m_guard.life();
    const auto params = toolJson::decode<IMessageSearchMessagesParams>(view(parameters));
    // With no conversationId the optional is handed on unset, leaving the search unrestricted by
    // conversation.
    auto task = m_service.searchMessages(params.query, params.limit.value_or(20), params.conversationId, params.before,
                                         params.since);
    const auto result = co_await task;
    life.check();
    co_return encode(result);
}

QCoro::Task<QByteArray> IMessageToolExecutor::executeGetAttachments(QByteArray parameters)
{
    auto life = m_guard.life();
    const auto params = toolJson::decode<IMessageGetAttachmentsParams>(view(parameters));
    // The task is kept in a named local, so no temporary has to live across the await below.
    auto task = m_service.getAttachments(params.messageId);
    const auto result = co_await task;
    life.check();
    co_return encode(result);
}

} // namespace zelm
