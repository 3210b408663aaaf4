#pragma once

#include <string_view>

struct sqlite3;

namespace zelm {

// How a search query meets a message: the shown text (the text column, else
// the text decoded from the attributed body) contains the query, with ASCII
// letters compared regardless of case (the rule of SQLite's LIKE) and every
// other character exactly. There is no length limit on the query.
class MessageTextMatch {
public:
    static constexpr const char *sqlFunction = "zelm_message_contains";

    // Registers sqlFunction(text, attributedBody, query) on `db`: true when
    // the message's shown text contains `query`. Throws SqliteError.
    static void registerOn(sqlite3 *db);

    static bool contains(std::string_view text, std::string_view query);
};

} // namespace zelm
