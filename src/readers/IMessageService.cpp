#include "readers/IMessageService.h"

#include "readers/ContactResolver.h"
#include "readers/MessagesDatabase.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

namespace zelm {

namespace {

// The worker's lambdas are made outside any coroutine body, and awaited
// results land in a named local before co_return: GCC 12 mis-handles
// temporaries that live across a suspension.
template <class T>
QCoro::Task<T> awaitResult(QFuture<T> future)
{
    T result = co_await future;
    co_return result;
}

} // namespace

IMessageService::IMessageService(QString homeDirectory, ContactResolver &resolver)
    : m_database(std::make_unique<MessagesDatabase>(std::move(homeDirectory), &resolver))
{
    // One thread that stays: a serial queue, so the connection is only ever
    // used by one thread at a time.
    m_queue.setObjectName(QStringLiteral("com.zelm.imessage"));
    m_queue.setMaxThreadCount(1);
    m_queue.setExpiryTimeout(-1);
    // Names are usually loaded before the first tool call.
    m_queue.start([&resolver] { resolver.loadIfNeeded(); });
}

IMessageService::~IMessageService() { m_queue.waitForDone(); }

IMessageService &IMessageService::shared()
{
    static auto *service = new IMessageService(QDir::homePath(), ContactResolver::shared());
    return *service;
}

QCoro::Task<IMessageResult<std::vector<IMessageConversation>>>
IMessageService::listConversations(std::int64_t limit, ConversationType type, bool unreadOnly,
                                   std::optional<std::string> contactIdentifier)
{
    MessagesDatabase *db = m_database.get();
    return awaitResult(QtConcurrent::run(
        &m_queue, [=] { return db->listConversationsSync(limit, type, unreadOnly, contactIdentifier); }));
}

QCoro::Task<IMessageResult<std::vector<IMessageMessage>>>
IMessageService::getMessages(std::string conversationId, std::int64_t limit, std::optional<std::string> before,
                             std::optional<std::string> since, bool unreadOnly, std::optional<bool> hasAttachments)
{
    MessagesDatabase *db = m_database.get();
    return awaitResult(QtConcurrent::run(&m_queue, [=] {
        return db->getMessagesSync(conversationId, limit, before, since, unreadOnly, hasAttachments);
    }));
}

QCoro::Task<IMessageResult<std::vector<IMessageSearchResult>>>
IMessageService::searchMessages(std::string query, std::int64_t limit, std::optional<std::string> conversationId,
                                std::optional<std::string> before, std::optional<std::string> since)
{
    MessagesDatabase *db = m_database.get();
    return awaitResult(QtConcurrent::run(
        &m_queue, [=] { return db->searchMessagesSync(query, limit, conversationId, before, since); }));
}

QCoro::Task<IMessageResult<std::vector<IMessageAttachmentContent>>>
IMessageService::getAttachments(std::string messageId)
{
    MessagesDatabase *db = m_database.get();
    return awaitResult(QtConcurrent::run(&m_queue, [=] { return db->getAttachmentsSync(messageId); }));
}

void IMessageService::invalidateConnection()
{
    MessagesDatabase *db = m_database.get();
    m_queue.start([db] { db->invalidateConnection(); });
}

} // namespace zelm
