/*
 * Puts every use of the Messages database on a pool of one thread and hands the results back as
 * coroutine tasks. The public calls queue a job that runs the matching Sync method of the database
 * object. Closing the connection and changing file locations go through the same queue, so they
 * take effect in order with the reads. Jobs hold raw pointers to the database and the resolver,
 * which is why the destructor drains the queue first.
 */
#include "readers/messages/IMessageService.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "readers/contacts/ContactResolver.h"
#include "readers/messages/MessagesDatabase.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

namespace zelm {

namespace {

const Logger logger("IMessageService");

// The worker's lambdas are made outside any coroutine body, and awaited
// results land in a named local before co_return: GCC 12 mis-handles
// temporaries that live across a suspension.
template <class T>
QCoro::Task<T> awaitResult(QFuture<T> future)
{
    // The future is a by-value parameter, so it lives in the coroutine frame for as long as the
    // wait lasts.
    T result = co_await future;
    co_return result;
}

} // namespace

// The database and the name loading share the one resolver. Both keep a plain pointer to it, hence
// the lifetime rule in the header.
IMessageService::IMessageService(ReaderLocations locations, ContactResolver &resolver, QObject *parent)
    : QObject(parent), m_resolver(resolver),
      m_database(std::make_unique<MessagesDatabase>(std::move(locations), &resolver))
{
    // One thread that stays: a serial queue, so the connection is only ever
    // used by one thread at a time.
    m_queue.setObjectName(QStringLiteral("com.zelm.imessage"));
    m_queue.setMaxThreadCount(1);
    // A negative timeout means the thread does not expire when idle; with a positive one, a later
    // job could land on a new thread.
    m_queue.setExpiryTimeout(-1);
    // Names are usually loaded before the first tool call.
    ContactResolver *names = &resolver;
    onWorker("Loading contact names", [names] { names->loadIfNeeded(); });
}

// Members are destroyed in reverse order, so m_database would go before m_queue. Waiting here lets
// queued and running jobs finish while the database they point to still exists.
IMessageService::~IMessageService() { m_queue.waitForDone(); }

IMessageService &IMessageService::shared()
{
    // The factory builds the service from the current settings, then followSettings keeps it up to
    // date.
    return ServiceRoot::current().instance<IMessageService>([] {
        UserDefaults &defaults = UserDefaults::standard();
        const QString home = QDir::homePath();
        auto service = std::make_unique<IMessageService>(ReaderLocations::fromDefaults(defaults, home),
                                                         ContactResolver::shared());
        service->followSettings(defaults, home);
        return service;
    });
}

template <class F>
void IMessageService::onWorker(const char *where, F job)
{
    // The job is moved into the closure, but `where` is kept as a bare pointer, so pass a string
    // literal or something else that outlives the job.
    m_queue.start([where, job = std::move(job)] { callSafely(logger, where, job); });
}

void IMessageService::invalidateConnection()
{
    MessagesDatabase *db = m_database.get();
    onWorker("Closing the Messages database", [db] { db->invalidateConnection(); });
}

void IMessageService::setLocations(const ReaderLocations &locations)
{
    // On the worker, in turn with the calls: the main thread never waits
    // for a load of names in progress.
    ContactResolver *names = &m_resolver;
    MessagesDatabase *db = m_database.get();
    // `locations` is captured by value, since the caller's reference may be gone when the job
    // runs. With a list call, this call and a second list call queued in that order, the first
    // reads the old files and the second the new ones.
    onWorker("Moving to other Messages files", [names, db, locations] {
        names->setLocations(locations);
        db->setLocations(locations);
    });
}

void IMessageService::followSettings(UserDefaults &defaults, const QString &home)
{
    // Applied once up front, because the connection below reacts to later changes only.
    setLocations(ReaderLocations::fromDefaults(defaults, home));
    connectGuarded(&defaults, &UserDefaults::changed, this, logger, "IMessageService::locationSettingChanged",
                   [this, &defaults, home](const QString &key) {
                       // Other settings share the same signal; without this test, any changed
                       // preference would queue a move.
                       if (ReaderLocations::isLocationKey(key))
                           setLocations(ReaderLocations::fromDefaults(defaults, home));
                   });
}

QCoro::Task<IMessageResult<std::vector<IMessageConversation>>>
IMessageService::listConversations(std::int64_t limit, ConversationType type, bool unreadOnly,
                                   std::optional<std::string> contactIdentifier)
{
    MessagesDatabase *db = m_database.get();
    // Not a coroutine itself: the job is queued during the call, so the order of calls is the
    // order of reads. The local `db` keeps `this` out of the [=] capture, and the arguments are
    // copied into the job.
    return awaitResult(QtConcurrent::run(
        &m_queue, [=] { return db->listConversationsSync(limit, type, unreadOnly, contactIdentifier); }));
}

QCoro::Task<IMessageResult<std::vector<IMessageMessage>>>
IMessageService::getMessages(std::string conversationId, std::int64_t limit, std::optional<std::string> before,
                             std::optional<std::string> since, bool unreadOnly, std::optional<bool> hasAttachments)
{
    MessagesDatabase *db = m_database.get();
    // The string and optional arguments are copied too, so the job does not depend on this
    // function's parameters, which are gone once it returns.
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

} // namespace zelm

#include "moc_IMessageService.cpp"
