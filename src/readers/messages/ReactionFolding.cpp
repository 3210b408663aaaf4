/*
 * Replays the rows that add and remove reactions and reports what is left at the end. fold() finds
 * each row's message through target() and the guid table, updates a set of active codes per
 * sender, then turns the sets into reactions with name(). Rows that match no listed message are
 * skipped.
 */
#include "readers/messages/ReactionFolding.h"

#include <algorithm>
#include <set>

namespace zelm {

std::optional<std::string_view> ReactionFolding::target(std::string_view associated)
{
    // "p:0/ABC" gives "ABC". The result is a view into the argument, valid only as long as that
    // text is.
    if (const auto slash = associated.rfind('/'); slash != std::string_view::npos)
        return associated.substr(slash + 1);
    if (associated.starts_with("bp:"))
        return associated.substr(3);
    return std::nullopt;
}

std::optional<std::string> ReactionFolding::name(int code)
{
    switch (code) {
    case 2000: return "love";
    case 2001: return "like";
    case 2002: return "dislike";
    case 2003: return "laugh";
    case 2004: return "emphasize";
    case 2005: return "question";
    default: return std::nullopt;
    }
}

std::map<std::int64_t, std::vector<IMessageReaction>>
ReactionFolding::fold(std::vector<ReactionRow> rows, const std::unordered_map<std::string, std::int64_t> &guidToRowId)
{
    // Later rows win: replay them in the order they were written.
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.rowId < b.rowId; });

    struct SenderState {
        // "me", "unknown", or "h:" and the handle; the prefix keeps a handle spelled "me" apart
        // from the user.
        std::string key;
        std::optional<std::string> senderId;
        bool isFromMe = false;
        std::set<int> active;
    };
    // The senders are a searched vector, not a map, to keep them in order of first appearance.
    std::map<std::int64_t, std::vector<SenderState>> state;
    for (const ReactionRow &row : rows) {
        const auto guid = target(row.associated);
        if (!guid)
            continue;
        const auto parent = guidToRowId.find(std::string(*guid));
        if (parent == guidToRowId.end())
            continue;
        // The user's rows carry no handle of their own.
        const std::string key = row.isFromMe ? "me" : row.senderId ? "h:" + *row.senderId : "unknown";
        auto &senders = state[parent->second];
        auto sender = std::find_if(senders.begin(), senders.end(), [&](const auto &s) { return s.key == key; });
        if (sender == senders.end()) {
            senders.push_back({key, {}, false, {}});
            // push_back may move the storage, so the iterator is taken again.
            sender = senders.end() - 1;
        }
        sender->senderId = row.senderId;
        sender->isFromMe = row.isFromMe;
        // 2001 followed by 3001 inserts 2001 and then erases 3001 - 1000 = 2001, leaving nothing.
        // Erasing a code that is not active changes nothing.
        if (row.type < 3000)
            sender->active.insert(row.type);
        else
            sender->active.erase(row.type - 1000);
    }

    std::map<std::int64_t, std::vector<IMessageReaction>> out;
    for (const auto &[parent, senders] : state) {
        std::vector<IMessageReaction> list;
        for (const auto &s : senders) {
            for (int code : s.active) {
                // The set may hold codes without a name, such as 2006; they are dropped only here.
                auto reaction = name(code);
                if (!reaction)
                    continue;
                IMessageReaction r;
                r.type = std::move(*reaction);
                r.isFromMe = s.isFromMe;
                if (!s.isFromMe)
                    r.senderIdentifier = s.senderId;
                list.push_back(std::move(r));
            }
        }
        // A message whose reactions were all removed still has an entry in `state`.
        if (!list.empty())
            out.emplace(parent, std::move(list));
    }
    return out;
}

} // namespace zelm
