/*
 * Decodes the backend's conversation lists. A page object holds an array, and each of its items
 * goes through SidebarThread::decode. An exception from one item passes through every level, so a
 * caller gets a complete list or page, not a partial one.
 */
#include "sidebar/SidebarThread.h"

#include "sidebar/SidebarDecoding.h"

namespace zelm::sidebar {

SidebarThread SidebarThread::decode(const AnyCodable &value)
{
    using namespace decoding;
    const AnyCodable::Object &o = object(value, "thread");
    SidebarThread thread;
    thread._id = requiredString(o, "_id");
    thread.title = requiredString(o, "title");
    // The flags stay optional so that an absent one remains distinct from false; unread() later
    // counts absent as not unread.
    thread.isUnread = optionalBool(o, "isUnread");
    thread.isPinned = optionalBool(o, "isPinned");
    thread.isTask = optionalBool(o, "isTask");
    thread.isRecording = optionalBool(o, "isRecording");
    thread.origin = optionalString(o, "origin");
    return thread;
}

std::vector<SidebarThread> SidebarThread::decodeList(const AnyCodable &value)
{
    const AnyCodable::Array &items = decoding::array(value, "threads");
    std::vector<SidebarThread> threads;
    threads.reserve(items.size());
    for (const AnyCodable &item : items)
        threads.push_back(decode(item));
    return threads;
}

std::optional<SidebarThreadsPage> SidebarThreadsPage::decode(const AnyCodable &value)
{
    using namespace decoding;
    if (value.isNull())
        return std::nullopt;
    const AnyCodable::Object &o = object(value, "page");
    SidebarThreadsPage result;
    // Only a null result as a whole means none. An object without its "page" array is an error,
    // not an empty page.
    const AnyCodable *page = present(o, "page");
    if (!page)
        throw SidebarDecodeError("page: expected an array");
    result.page = SidebarThread::decodeList(*page);
    result.isDone = requiredBool(o, "isDone");
    result.continueCursor = optionalString(o, "continueCursor");
    return result;
}

} // namespace zelm::sidebar
