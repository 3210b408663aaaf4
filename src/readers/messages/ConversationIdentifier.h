#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace zelm {

class SqliteStatement;

// A conversation or a person as the agent names them: a chat ROWID in
// decimal, a chat identifier, or a participant's phone number or e-mail
// address, in any of the ways people write them.
class ConversationIdentifier {
public:
    explicit ConversationIdentifier(std::string_view text);

    const std::string &text() const { return m_text; }
    // The text without phone punctuation.
    const std::string &stripped() const { return m_stripped; }

    // The chat this names, or none. A decimal names the chat with that
    // ROWID when there is one; anything else (and a decimal naming no chat,
    // such as "+15551234567") is matched against chat identifiers, then
    // against participants. Among a person's chats the one-to-one chat
    // wins, then the newest. Throws SqliteError.
    std::optional<std::int64_t> resolveChat(sqlite3 *db) const;

    // An SQL condition, true when the chat aliased `chat` has this
    // identifier or has a participant it names; bindTo() binds its values
    // from `index` on and answers the next free index.
    std::string chatCondition(std::string_view chat) const;
    int bindTo(SqliteStatement &stmt, int index) const;

    // The rules, one each.
    // A signed 64-bit decimal: optional "+" or "-", then digits only.
    static std::optional<std::int64_t> parseRowId(std::string_view text);
    // The last ten characters of a stripped phone number that has at least
    // ten; none for anything else. Numbers written with and without a
    // country code end alike; an e-mail address never matches by its tail.
    static std::optional<std::string> phoneTail(std::string_view stripped);
    // A LIKE pattern that matches `text` literally (with ESCAPE '\').
    static std::string escapeLike(std::string_view text);

private:
    // Participants: the handle as given or stripped (letter case ignored),
    // or a phone number ending in the same ten characters.
    std::string handleCondition(std::string_view handle) const;
    int bindHandleCondition(SqliteStatement &stmt, int index) const;

    std::string m_text;
    std::string m_stripped;
    std::optional<std::string> m_tailPattern;
};

} // namespace zelm
