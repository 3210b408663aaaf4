#include "readers/messages/ChatKind.h"

namespace zelm {

std::string ChatKind::isGroupSql(std::string_view chat)
{
    const std::string c(chat);
    // IS and IS NOT keep a NULL style from making the whole test NULL.
    return "(" + c + ".style IS " + std::to_string(groupStyle) + " OR (" + c + ".style IS NOT " +
           std::to_string(oneToOneStyle) + " AND (SELECT COUNT(*) FROM chat_handle_join WHERE chat_id = " + c +
           ".ROWID) > 1))";
}

} // namespace zelm
