#pragma once

#include "core/json/AnyCodable.h"

#include <QString>

#include <optional>
#include <vector>

namespace zelm::sidebar {

// One listed conversation of "assistant/queries:listThreadsPaginated" or
// "assistant/queries:listPinnedThreads". Identified by `_id`.
struct SidebarThread {
    QString _id;
    QString title;
    std::optional<bool> isUnread;
    std::optional<bool> isPinned;
    std::optional<bool> isTask;
    std::optional<bool> isRecording;
    std::optional<QString> origin;

    const QString &id() const { return _id; }
    bool unread() const { return isUnread.value_or(false); }
    bool operator==(const SidebarThread &) const = default;

    // Throws SidebarDecodeError.
    static SidebarThread decode(const AnyCodable &value);
    // One undecodable thread fails the whole list.
    static std::vector<SidebarThread> decodeList(const AnyCodable &value);
};

// One page of "assistant/queries:listThreadsPaginated".
struct SidebarThreadsPage {
    std::vector<SidebarThread> page;
    bool isDone = false;
    std::optional<QString> continueCursor;

    // None for a null result. Throws SidebarDecodeError.
    static std::optional<SidebarThreadsPage> decode(const AnyCodable &value);
};

} // namespace zelm::sidebar
