#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace zelm::test {

// Which optional columns the fixture's Messages database has.
struct MessagesSchemaOptions {
    bool attributedBody = true;
    bool associatedMessageType = true;
    bool threadOriginatorGuid = true;
    bool guid = true;
    bool associatedMessageGuid = true;
    bool joinMessageDate = true; // chat_message_join.message_date
};

// Builds a Messages database at <home>/Library/Messages/chat.db with the
// tables the readers use and the indexes the real one has (see
// RealMessagesIndexes.h), and fills it.
class MessagesFixture {
public:
    struct Message {
        std::optional<std::string> text{};
        std::optional<std::vector<std::uint8_t>> body{};
        bool isFromMe = false;
        std::int64_t handle = 0;
        std::optional<std::int64_t> date{};
        bool hasAttachments = false;
        bool isRead = true;
        std::optional<std::string> guid{};
        std::optional<std::string> threadOriginatorGuid{};
        std::optional<std::string> associatedGuid{};
        std::optional<int> associatedType{};
    };
    struct Attachment {
        std::optional<std::string> filename{};
        std::optional<std::string> transferName{};
        std::optional<std::string> mimeType{};
        std::optional<std::int64_t> totalBytes{};
        std::optional<std::string> uti{};
    };

    explicit MessagesFixture(const QString &home, MessagesSchemaOptions options = {});
    ~MessagesFixture();
    MessagesFixture(const MessagesFixture &) = delete;
    MessagesFixture &operator=(const MessagesFixture &) = delete;

    static QString databasePath(const QString &home);

    std::int64_t addHandle(const std::string &id);
    std::int64_t addChat(const std::optional<std::string> &identifier,
                         const std::optional<std::string> &displayName = {}, std::optional<int> style = 45);
    void addParticipant(std::int64_t chat, std::int64_t handle);
    std::int64_t addMessage(std::int64_t chat, const Message &message);
    std::int64_t addAttachment(std::int64_t message, const Attachment &attachment);
    void exec(const std::string &sql);
    // Ends the fixture's own connection (before the file is changed behind
    // SQLite's back).
    void close();

    const MessagesSchemaOptions &options() const { return m_options; }
    sqlite3 *handle() const { return m_db; }

private:
    MessagesSchemaOptions m_options;
    sqlite3 *m_db = nullptr;
};

// Nanoseconds since 2001-01-01 of an ISO 8601 date-time ("2024-05-01T10:00:00Z").
std::int64_t appleDate(const char *iso);

} // namespace zelm::test
