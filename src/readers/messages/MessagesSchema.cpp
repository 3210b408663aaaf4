#include "readers/messages/MessagesSchema.h"

#include "readers/sqlite/SqliteStatement.h"

#include <QString>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace zelm {

namespace {

std::vector<std::string> tableColumns(sqlite3 *db, std::string_view table)
{
    std::vector<std::string> out;
    SqliteStatement stmt(db, "SELECT name FROM pragma_table_info(?)");
    stmt.bindText(1, table);
    while (stmt.step()) {
        // SQLite ignores case in column names, so they are lowered here, and names given to
        // contains() must be lower case too.
        if (auto name = stmt.text(0))
            out.push_back(QString::fromStdString(*name).toLower().toStdString());
    }
    return out;
}

bool contains(const std::vector<std::string> &columns, std::string_view name)
{
    return std::find(columns.begin(), columns.end(), name) != columns.end();
}

bool leadsAnIndexOfMessage(sqlite3 *db, std::string_view column)
{
    // seqno 0 is an index's first column: an index on (date, guid) counts for date but not for
    // guid.
    SqliteStatement index(db, "SELECT 1 FROM pragma_index_list('message') il, pragma_index_info(il.name) ii\n"
                              "WHERE ii.seqno = 0 AND ii.name = ? LIMIT 1");
    index.bindText(1, column);
    return index.step();
}

} // namespace

bool MessagesSchema::hasMessagesTables(sqlite3 *db)
{
    SqliteStatement stmt(db, "SELECT COUNT(DISTINCT name) FROM sqlite_master WHERE type = 'table' AND name IN "
                             "('message', 'chat', 'handle', 'chat_message_join', 'chat_handle_join')");
    // Must equal the number of names in the list above.
    return stmt.step() && stmt.int64(0) == 5;
}

MessagesSchema MessagesSchema::detect(sqlite3 *db)
{
    MessagesSchema s;
    const auto message = tableColumns(db, "message");
    s.hasAttributedBody = contains(message, "attributedbody");
    s.hasAssociatedMessageType = contains(message, "associated_message_type");
    s.hasThreadOriginatorGUID = contains(message, "thread_originator_guid");
    s.hasGuid = contains(message, "guid");
    s.hasAssociatedMessageGuid = contains(message, "associated_message_guid");
    s.hasJoinMessageDate = contains(tableColumns(db, "chat_message_join"), "message_date");
    s.hasAssociationIndex = leadsAnIndexOfMessage(db, "associated_message_guid");
    s.hasDateIndex = leadsAnIndexOfMessage(db, "date");
    return s;
}

} // namespace zelm
