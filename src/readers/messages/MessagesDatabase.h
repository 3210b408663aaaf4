#pragma once

#include "readers/ReaderLocations.h"
#include "readers/messages/ConversationType.h"
#include "readers/messages/IMessageAttachmentContent.h"
#include "readers/messages/IMessageConversation.h"
#include "readers/messages/IMessageMessage.h"
#include "readers/messages/IMessageResult.h"
#include "readers/messages/IMessageSearchResult.h"
#include "readers/messages/MessagesConnection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelm {

class ContactResolver;

// The synchronous reader behind the four Messages tools, over one read-only
// connection to the Messages database (see MessagesConnection). Not
// thread-safe: IMessageService runs every call on its one worker thread.
// Values from the agent are always bound as parameters. Every outcome is an
// envelope: PERMISSION_DENIED when the database cannot be read at all,
// QUERY_ERROR when a statement that reads the answer fails (the attachments,
// reactions and reply targets of a page are left out instead), INVALID_PARAM
// for a bad message id.
class MessagesDatabase {
public:
    // The catalogue's ranges.
    static constexpr std::int64_t maxConversations = 100;
    static constexpr std::int64_t maxMessages = 200;
    static constexpr std::int64_t maxSearchResults = 100;

    // `resolver` may be null (no names).
    MessagesDatabase(ReaderLocations locations, ContactResolver *resolver);
    MessagesDatabase(const MessagesDatabase &) = delete;
    MessagesDatabase &operator=(const MessagesDatabase &) = delete;

    IMessageResult<std::vector<IMessageConversation>>
    listConversationsSync(std::int64_t limit, ConversationType type, bool unreadOnly,
                          const std::optional<std::string> &contactIdentifier);
    IMessageResult<std::vector<IMessageMessage>> getMessagesSync(const std::string &conversationId, std::int64_t limit,
                                                                 const std::optional<std::string> &before,
                                                                 const std::optional<std::string> &since,
                                                                 bool unreadOnly, std::optional<bool> hasAttachments);
    IMessageResult<std::vector<IMessageSearchResult>>
    searchMessagesSync(const std::string &query, std::int64_t limit, const std::optional<std::string> &conversationId,
                       const std::optional<std::string> &before, const std::optional<std::string> &since);
    IMessageResult<std::vector<IMessageAttachmentContent>> getAttachmentsSync(const std::string &messageId);

    // Closes the connection; the next call reopens it and examines the
    // schema again.
    void invalidateConnection();
    // Another database or attachments folder from the next call on.
    void setLocations(ReaderLocations locations);

    const MessagesSchema &schema() const { return m_connection.schema(); }

    // At most `max`; 0 answers nothing. A negative limit, which SQLite would
    // read as no limit at all, is `max`.
    static int clampLimit(std::int64_t limit, std::int64_t max);

private:
    // Once per call that names senders: access may have been granted since.
    void loadNames();
    // Opens the connection, runs `query` on it and turns a failed statement
    // into QUERY_ERROR.
    template <class T, class Query>
    IMessageResult<T> read(Query &&query);

    MessagesConnection m_connection;
    ContactResolver *m_resolver;
};

} // namespace zelm
