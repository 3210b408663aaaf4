/*
 * Answers requests for conversations, messages, searches and attachments by passing a lambda to
 * read(), which opens the shared connection, hands over the raw handle and turns a thrown
 * SqliteError into a failed result. Inside the lambda each method resolves its textual ids, clamps
 * any limit and leaves the SQL to a ConversationListing or MessageQueries built for that one call.
 * Those helpers take the connection's schema, so they are built only after open() has succeeded. A
 * failed query closes the connection, which makes the next call open it again.
 */
#include "readers/messages/MessagesDatabase.h"

#include "core/Logger.h"
#include "readers/contacts/ContactResolver.h"
#include "readers/messages/AppleDate.h"
#include "readers/messages/AttachmentLocator.h"
#include "readers/messages/ConversationIdentifier.h"
#include "readers/messages/ConversationListing.h"
#include "readers/messages/MessageQueries.h"
#include "readers/sqlite/SqliteError.h"

#include <algorithm>

namespace zelm {

namespace {

const Logger logger("MessagesDatabase");

// An absent date stays absent instead of becoming a number, so the range given to the queries can
// lack either end.
std::optional<std::int64_t> appleDate(const std::optional<std::string> &iso)
{
    return iso ? AppleDate::parseISO8601ToApple(*iso) : std::nullopt;
}

} // namespace

// The resolver is kept as a raw pointer and not deleted here, so a non-null one must outlive this
// object.
MessagesDatabase::MessagesDatabase(ReaderLocations locations, ContactResolver *resolver)
    : m_connection(std::move(locations)), m_resolver(resolver)
{
}

int MessagesDatabase::clampLimit(std::int64_t limit, std::int64_t max)
{
    // A negative limit would read as "no limit" in SQLite: a page as large
    // as the tool allows instead.
    if (limit < 0)
        return static_cast<int>(max);
    // The cast cannot cut anything off, because the value now lies between 0 and `max`, and the
    // callers here pass at most 200. With a maximum of 200, a limit of 500 gives 200, 0 stays 0
    // and -1 has already returned 200.
    return static_cast<int>(std::min(limit, max));
}

void MessagesDatabase::invalidateConnection() { m_connection.close(); }

void MessagesDatabase::setLocations(ReaderLocations locations) { m_connection.setLocations(std::move(locations)); }

void MessagesDatabase::loadNames()
{
    if (m_resolver)
        m_resolver->loadIfNeeded();
}

// T appears only in the return type, so callers spell it out while Query is deduced. The lambda
// must itself return an IMessageResult<T>, since its result is passed on unchanged.
template <class T, class Query>
IMessageResult<T> MessagesDatabase::read(Query &&query)
{
    MessagesConnection::Failure failure;
    sqlite3 *db = m_connection.open(failure);
    if (!db)
        return IMessageResult<T>::failure(failure.message, failure.code);
    // Only SqliteError is caught; other exceptions pass through to the caller. Unwinding has
    // already destroyed the objects on the lambda's stack when the handler runs, so their
    // statements are gone before the connection is closed.
    try {
        return query(db);
    } catch (const SqliteError &e) {
        logger.warning(QStringLiteral("A Messages query failed: %1").arg(QString::fromUtf8(e.what())));
        // The file may have been replaced or damaged: start afresh next time.
        m_connection.close();
        // The exception owns its text, so it can still be read after the connection that produced
        // it is closed.
        return IMessageResult<T>::failure("Database query failed: " + std::string(e.what()), "QUERY_ERROR");
    }
}

IMessageResult<std::vector<IMessageConversation>>
MessagesDatabase::listConversationsSync(std::int64_t limit, ConversationType type, bool unreadOnly,
                                        const std::optional<std::string> &contactIdentifier)
{
    using Result = IMessageResult<std::vector<IMessageConversation>>;
    return read<std::vector<IMessageConversation>>([&](sqlite3 *db) {
        // Runs inside the lambda, so a database that fails to open is reported without loading
        // names.
        loadNames();
        // Declared outside the `if` because list() receives a pointer to it; a null pointer means
        // that no contact was given.
        std::optional<ConversationIdentifier> person;
        if (contactIdentifier)
            person.emplace(*contactIdentifier);
        ConversationListing listing(db, m_connection.schema(), m_resolver);
        return Result::ok(
            listing.list(clampLimit(limit, maxConversations), type, unreadOnly, person ? &*person : nullptr));
    });
}

IMessageResult<std::vector<IMessageMessage>>
MessagesDatabase::getMessagesSync(const std::string &conversationId, std::int64_t limit,
                                  const std::optional<std::string> &before, const std::optional<std::string> &since,
                                  bool unreadOnly, std::optional<bool> hasAttachments)
{
    using Result = IMessageResult<std::vector<IMessageMessage>>;
    return read<std::vector<IMessageMessage>>([&](sqlite3 *db) {
        loadNames();
        // A conversation that resolves to no chat is a success with an empty list, not a failure.
        const auto chat = ConversationIdentifier(conversationId).resolveChat(db);
        if (!chat)
            return Result::ok({});
        MessageQueries queries(db, m_connection.schema(), m_resolver);
        // The date range is positional, `before` first and then `since`. Both have the same type,
        // so swapping them would still compile.
        return Result::ok(queries.messagesOf(*chat, clampLimit(limit, maxMessages),
                                             {appleDate(before), appleDate(since)}, unreadOnly, hasAttachments));
    });
}

IMessageResult<std::vector<IMessageSearchResult>>
MessagesDatabase::searchMessagesSync(const std::string &query, std::int64_t limit,
                                     const std::optional<std::string> &conversationId,
                                     const std::optional<std::string> &before, const std::optional<std::string> &since)
{
    using Result = IMessageResult<std::vector<IMessageSearchResult>>;
    return read<std::vector<IMessageSearchResult>>([&](sqlite3 *db) {
        loadNames();
        // A conversation that names no chat finds nothing: searching every
        // chat instead would hand the agent other people's messages.
        std::optional<std::int64_t> chat;
        if (conversationId) {
            chat = ConversationIdentifier(*conversationId).resolveChat(db);
            if (!chat)
                return Result::ok({});
        }
        // From here an empty `chat` can only mean that no conversation was given, since an
        // unresolved one has already returned.
        MessageQueries queries(db, m_connection.schema(), m_resolver);
        return Result::ok(queries.search(query, clampLimit(limit, maxSearchResults), chat,
                                         {appleDate(before), appleDate(since)}));
    });
}

IMessageResult<std::vector<IMessageAttachmentContent>>
MessagesDatabase::getAttachmentsSync(const std::string &messageId)
{
    using Result = IMessageResult<std::vector<IMessageAttachmentContent>>;
    return read<std::vector<IMessageAttachmentContent>>([&](sqlite3 *db) {
        // The id is checked before any query is built, but inside read(), so a database that
        // cannot be opened is reported first, even when the id is bad too.
        const auto rowId = ConversationIdentifier::parseRowId(messageId);
        if (!rowId)
            return Result::failure("Invalid message_id: must be a numeric ROWID", "INVALID_PARAM");
        // Read from the connection instead of a second copy in this class, so the database and the
        // attachment folders come from one ReaderLocations value.
        const ReaderLocations &at = m_connection.locations();
        MessageQueries queries(db, m_connection.schema(), m_resolver);
        return Result::ok(queries.attachmentsOf(*rowId, AttachmentLocator(at.home, at.messagesAttachments)));
    });
}

} // namespace zelm
