#pragma once

struct sqlite3;

namespace zelm {

// The optional columns and indexes of a Messages database, examined once per
// connection: older databases lack some, and the queries adapt.
struct MessagesSchema {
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

    // Throws SqliteError.
    static MessagesSchema detect(sqlite3 *db);
    // Whether the database has the tables every Messages tool reads
    // (message, chat, handle and the joins between them): another SQLite
    // file under the name has not. Throws SqliteError.
    static bool hasMessagesTables(sqlite3 *db);
};

} // namespace zelm
