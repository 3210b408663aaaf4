#pragma once

#include "readers/ConversationType.h"
#include "readers/IMessageAttachmentContent.h"
#include "readers/IMessageConversation.h"
#include "readers/IMessageMessage.h"
#include "readers/IMessageResult.h"
#include "readers/IMessageSearchResult.h"
#include "readers/SqliteConnection.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct sqlite3;

namespace zelm {

class ContactResolver;
class SqliteStatement;

// The synchronous reader of the Messages database (~/Library/Messages/
// chat.db): one read-only connection, opened on first use and kept, and the
// four queries of the Messages tools. Not thread-safe: IMessageService runs
// every call on its one worker thread. Values from the agent are always
// bound as parameters.
class MessagesDatabase {
public:
    static constexpr const char *databaseSubpath = "/Library/Messages/chat.db";
    static constexpr const char *attachmentsSubpath = "/Library/Messages/Attachments";
    // What the catalogue promises for image attachments ("up to 5MB").
    static constexpr std::int64_t maxImageBytes = 5 * 1024 * 1024;
    // A search across every conversation looks at this many of the newest
    // messages first.
    static constexpr int recentWindow = 10000;
    // The catalogue's ranges.
    static constexpr std::int64_t maxConversations = 100;
    static constexpr std::int64_t maxMessages = 200;
    static constexpr std::int64_t maxSearchResults = 100;

    static constexpr const char *permissionDeniedMessage =
        "Cannot access Messages database. Full Disk Access permission may be required.";

    // Optional columns, examined once per connection.
    struct Schema {
        bool detected = false;
        bool hasAttributedBody = false;
        bool hasAssociatedMessageType = false;
        bool hasThreadOriginatorGUID = false;
        bool hasGuid = false;
        bool hasAssociatedMessageGuid = false;
        // chat_message_join.message_date, the per-chat copy of message.date
        // that the Messages app keeps in step; with it the latest message of
        // every chat is an index look-up instead of a scan.
        bool hasJoinMessageDate = false;
        // An index led by message.associated_message_guid: reactions are then
        // found by look-ups instead of a pass over every association.
        bool hasAssociationIndex = false;
        // An index led by message.date: the newest chats are found by walking
        // it.
        bool hasDateIndex = false;
    };

    // `resolver` may be null (no names).
    MessagesDatabase(QString homeDirectory, ContactResolver *resolver);
    ~MessagesDatabase();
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

    const Schema &schema() const { return m_schema; }
    const std::string &databasePath() const { return m_databasePath; }

    // Limits outside the catalogue's range 1...max are brought into it; a
    // negative limit never means "no limit".
    static int clampLimit(std::int64_t limit, std::int64_t max);
    // Without " ", "-", "(" and ")" ("+" and letter case stay).
    static std::string normalizeIdentifier(std::string_view identifier);
    // A LIKE pattern that matches `text` literally (with ESCAPE '\').
    static std::string escapeLike(std::string_view text);
    // A signed 64-bit decimal: optional "+" or "-", then digits only.
    static std::optional<std::int64_t> parseRowId(std::string_view text);
    // At most `maxLength` characters, else the first `maxLength` and "…".
    static std::string truncatePreview(std::string_view text, qsizetype maxLength);

private:
    struct MessageColumns;
    struct ChatOrder {
        std::int64_t chatId = 0;
        std::optional<std::int64_t> latestDate;
    };
    struct Page;

    sqlite3 *openDatabase(std::string &failure);
    void detectSchema(sqlite3 *db);
    static std::vector<std::string> tableColumns(sqlite3 *db, std::string_view table);
    std::optional<std::int64_t> resolveChatRowId(sqlite3 *db, const std::string &identifier);
    std::optional<std::string> chatParameter(sqlite3 *db, const std::string &conversationId, bool &resolved);
    std::optional<std::int64_t> recentWindowStart(sqlite3 *db);
    std::optional<std::vector<ChatOrder>>
    newestChatsByWalk(sqlite3 *db, const std::unordered_set<std::int64_t> &eligible, int limit);
    std::optional<std::vector<ChatOrder>> newestChatsByLookup(sqlite3 *db, const std::string &where,
                                                              const std::vector<std::string> &binds, int limit,
                                                              std::string &error);

    IMessageMessage readMessage(const SqliteStatement &stmt, const MessageColumns &columns, Page &page);
    void enrich(sqlite3 *db, std::vector<IMessageMessage *> &messages, Page &page);
    std::map<std::int64_t, std::vector<IMessageAttachmentMeta>>
    fetchAttachmentMetadata(sqlite3 *db, const std::vector<std::int64_t> &messageIds);
    std::map<std::int64_t, std::vector<IMessageReaction>>
    fetchReactions(sqlite3 *db, const std::unordered_map<std::string, std::int64_t> &guidToRowId);
    struct ReactionRow;
    std::optional<std::vector<std::string>> associationPrefixes(sqlite3 *db);
    std::vector<ReactionRow> reactionRowsByScan(sqlite3 *db,
                                                const std::unordered_map<std::string, std::int64_t> &guidToRowId);
    std::vector<ReactionRow> reactionRowsByKeys(sqlite3 *db, const std::vector<std::string> &keys);
    template <class T>
    static std::vector<ReactionRow> reactionRowsWhereIn(sqlite3 *db, const char *column, const std::vector<T> &values);
    std::unordered_map<std::string, std::int64_t> resolveGuidsToRowIds(sqlite3 *db,
                                                                       const std::vector<std::string> &guids);

    std::optional<std::string> resolveName(const std::optional<std::string> &handle);
    void resolveAttachmentFile(const std::optional<std::string> &storedPath, IMessageAttachmentContent &out) const;

    QString m_home;
    std::string m_databasePath;
    ContactResolver *m_resolver;
    SqliteConnection m_db;
    Schema m_schema;
};

} // namespace zelm
