/*
 * Tests how reaction rows are replayed into the reactions each message is left with, and how a
 * row's reference is reduced to the guid of its target. Each case is a line in a table: the rows
 * go through ReactionFolding::fold with a small page of known messages, and describe flattens the
 * outcome into short strings to compare.
 */
#include "readers/messages/ReactionFolding.h"

#include <gtest/gtest.h>

using namespace zelm;

namespace {

// "laugh by +1555 on 1" and the like, for comparing whole results at a
// glance.
std::vector<std::string> describe(const std::map<std::int64_t, std::vector<IMessageReaction>> &folded)
{
    // A std::map is walked in key order, so message 1 comes before message 2 whatever the row
    // order was. Within a message, fold's own order is kept and so is tested too.
    std::vector<std::string> out;
    for (const auto &[message, reactions] : folded) {
        for (const auto &r : reactions)
            out.push_back(r.type + " by " + (r.isFromMe ? "me" : r.senderIdentifier.value_or("?")) + " on " +
                          std::to_string(message));
    }
    return out;
}

} // namespace

TEST(ReactionFolding, ReplaysRowsPerSender)
{
    // Maps target guids to message ids. X is left out on purpose, so a reaction to it is dropped.
    const std::unordered_map<std::string, std::int64_t> page = {{"T", 1}, {"U", 2}};
    const std::optional<std::string> ann = "+1555", bob = "bob@x.com";
    struct Case {
        const char *name;
        std::vector<ReactionRow> rows;
        // Written as describe words it; an empty list means no reaction is left.
        std::vector<std::string> expected;
    };
    // Each row holds its ROWID, target reference, code, from-me flag and sender. Codes 2000 to
    // 2005 add love, like, dislike, laugh, emphasize and question, and a code 1000 higher takes
    // the same one back. In the ROWID case, row 10 adds a like with 2001 and row 12 removes it
    // with 3001, leaving nothing; replayed in the order given, the like would remain. Removing
    // love with 3000 leaves a like in place.
    const Case cases[] = {
        {"one love", {{10, "p:0/T", 2000, false, ann}}, {"love by +1555 on 1"}},
        {"taken back", {{10, "p:0/T", 2000, false, ann}, {11, "p:0/T", 3000, false, ann}}, {}},
        {"taken back, then again",
         {{10, "p:0/T", 2000, false, ann}, {11, "p:0/T", 3000, false, ann}, {12, "p:0/T", 2000, false, ann}},
         {"love by +1555 on 1"}},
        {"replayed by ROWID, not in the order given",
         {{12, "p:0/T", 3001, false, ann}, {10, "p:0/T", 2001, false, ann}},
         {}},
        {"a removal only removes its own code",
         {{10, "p:0/T", 2001, false, ann}, {11, "p:0/T", 3000, false, ann}},
         {"like by +1555 on 1"}},
        {"several at once, in code order",
         {{10, "p:0/T", 2003, false, ann}, {11, "bp:T", 2001, false, ann}},
         {"like by +1555 on 1", "laugh by +1555 on 1"}},
        {"the same reaction twice counts once", {{10, "p:0/T", 2003, false, ann}, {11, "p:1/T", 2003, false, ann}},
         {"laugh by +1555 on 1"}},
        {"senders apart, in order of their first row",
         {{10, "p:0/T", 2000, false, bob}, {11, "p:0/T", 2000, false, ann}, {12, "p:0/T", 3000, false, bob}},
         {"love by +1555 on 1"}},
        {"the user", {{10, "p:0/T", 2004, true, std::nullopt}}, {"emphasize by me on 1"}},
        {"the user's row with a handle is still the user's",
         {{10, "p:0/T", 2004, true, ann}, {11, "p:0/T", 3004, true, std::nullopt}},
         {}},
        {"an unknown sender", {{10, "p:0/U", 2005, false, std::nullopt}}, {"question by ? on 2"}},
        {"a handle named like a placeholder is a handle",
         {{10, "p:0/T", 2000, true, std::nullopt}, {11, "p:0/T", 3000, false, std::string("me")}},
         {"love by me on 1"}},
        {"codes without a name", {{10, "p:0/T", 2006, false, ann}, {11, "p:0/T", 1000, false, ann}}, {}},
        {"not on this page", {{10, "p:0/X", 2000, false, ann}}, {}},
        {"a bare guid is no target", {{10, "T", 2000, false, ann}}, {}},
        {"two messages", {{10, "p:0/U", 2002, false, bob}, {11, "p:0/T", 2000, false, ann}},
         {"love by +1555 on 1", "dislike by bob@x.com on 2"}},
    };
    // The case name is printed on a mismatch, and EXPECT lets the remaining cases run.
    for (const auto &c : cases)
        EXPECT_EQ(describe(ReactionFolding::fold(c.rows, page)), c.expected) << c.name;
}

TEST(ReactionFolding, Targets)
{
    struct Case {
        const char *associated;
        std::optional<std::string_view> target;
    };
    // The guid is what follows the last slash, so "a/b/ABC" gives "ABC", or what follows "bp:".
    // With neither there is no target. "p:0/" does have one, the empty string, which differs from
    // having none.
    const Case cases[] = {
        {"p:0/ABC", "ABC"}, {"p:12/ABC", "ABC"}, {"bp:ABC", "ABC"}, {"a/b/ABC", "ABC"},
        {"ABC", std::nullopt}, {"", std::nullopt}, {"p:0/", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReactionFolding::target(c.associated), c.target) << c.associated;
}
