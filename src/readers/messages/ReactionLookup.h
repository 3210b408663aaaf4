#pragma once

#include "readers/messages/MessagesSchema.h"
#include "readers/messages/ReactionRow.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace zelm {

// Finds the reaction rows that point at the messages of a page. Throws
// SqliteError.
class ReactionLookup {
public:
    ReactionLookup(sqlite3 *db, const MessagesSchema &schema) : m_db(db), m_schema(schema) {}

    // Every reaction row whose target is one of the guids.
    std::vector<ReactionRow> rowsFor(const std::unordered_map<std::string, std::int64_t> &guidToRowId);

private:
    std::optional<std::vector<std::string>> associationPrefixes();
    std::vector<ReactionRow> rowsByScan(const std::unordered_map<std::string, std::int64_t> &guidToRowId);
    template <class T>
    std::vector<ReactionRow> rowsWhereIn(const char *column, const std::vector<T> &values);

    sqlite3 *m_db;
    const MessagesSchema &m_schema;
};

} // namespace zelm
