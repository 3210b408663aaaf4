/*
 * Checks MessageTextMatch::contains, a substring search that ignores the case of ASCII letters and
 * compares other bytes exactly. A table of chosen pairs fixes the rules, then random strings go to
 * both contains and naiveContains, a plain reference search, and the two must agree.
 */
#include "readers/messages/MessageTextMatch.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace zelm;

namespace {

// The rule written the slow, obvious way.
bool naiveContains(const std::string &text, const std::string &query)
{
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    // Adding on the left copes with a query longer than the text: for "abc" in "ab", 0 + 3 <= 2
    // fails at once, where subtracting the unsigned sizes would wrap. An empty query matches at 0.
    for (std::size_t at = 0; at + query.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < query.size() && fold(text[at + i]) == fold(query[i]))
            ++i;
        if (i == query.size())
            return true;
    }
    return false;
}

} // namespace

TEST(MessageTextMatch, AsciiLettersInAnyCaseEverythingElseExactly)
{
    struct Case {
        const char *text;
        const char *query;
        bool found;
    };
    const Case cases[] = {
        {"Hello there", "hello", true},
        {"hello there", "HELLO THERE", true},
        {"Hello there", "there!", false},
        {"anything", "", true},
        {"", "", true},
        {"", "a", false},
        {"ab", "abc", false},
        {"\xC3\x89mile", "\xC3\x89MILE", true},
        {"\xC3\x89mile", "\xC3\xA9mile", false}, // beyond ASCII the case counts
        {"100% sure", "0%", true},
        {"snake_case", "e_c", true},
        {"snakeXcase", "e_c", false}, // no wildcards
        {"aaab", "aab", true},
        {"abcabd", "abd", true},
        {"[\\]^_`", "[\\]^_`", true},  // the bytes between 'Z' and 'a' are not letters
        {"{|}~@", "[\\]^`", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MessageTextMatch::contains(c.text, c.query), c.found) << c.text << " / " << c.query;
}

TEST(MessageTextMatch, AgreesWithTheObviousSearch)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 5);
    const char alphabet[] = {'a', 'A', 'b', 'B', '_', '\xC3'};
    const auto randomText = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i)
            s += alphabet[pick(rng)];
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        // The lengths run through 0 to 22 and 0 to 4. As 23 and 5 share no factor, each of the 115
        // pairs comes up, empty strings and queries longer than the text included.
        const std::string text = randomText(static_cast<std::size_t>(round % 23));
        const std::string query = randomText(static_cast<std::size_t>(round % 5));
        ASSERT_EQ(MessageTextMatch::contains(text, query), naiveContains(text, query)) << text << " / " << query;
    }
}
