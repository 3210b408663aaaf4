// The attributed-body scanner reads bytes from a database we do not control:
// random and mutated archives must never crash it or make it read out of
// bounds, and whatever it answers must be valid, plausible text.
#include "TypedStreamBuilder.h"

#include "readers/messages/AttributedBodyParser.h"
#include "readers/Utf8.h"

#include <gtest/gtest.h>

#include <random>

using zelm::AttributedBodyParser;
using zelm::test::Bytes;

namespace {

// Bytes the scanner looks for, so random input reaches its branches.
constexpr std::uint8_t interesting[] = {0x01, 0x2B, 0x81, 0x82, 0x86, 0x84, 0x00, 0x1F, 0x20, 0x7F, 0xC3, 0xE2, 0xF0};

// Joins 1 to 300 pieces, each a whole code point of one to four bytes, so the result is valid
// UTF-8 of 1 to 1200 bytes and reaches length prefixes of more than one byte. Two of the pieces
// contain the end marker bytes 86 84.
std::string randomText(std::mt19937 &rng)
{
    static const char *const pieces[] = {
        "a", "Z", " ", "\n",          "\xC3\xA9", "\xE2\x86\x84", "\xE5\x86\x84", "\xF0\x9F\x98\x80",
        "%", "_", "'", "\xE2\x80\x8D"};
    std::uniform_int_distribution<int> len(1, 300);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::string out;
    const int n = len(rng);
    for (int i = 0; i < n; ++i)
        out += pieces[pick(rng)];
    return out;
}

// Having no answer is allowed. A failed ASSERT leaves only this helper, so the calling loop goes
// on with its next iteration.
void checkAnswer(const std::optional<std::string> &answer)
{
    if (!answer)
        return;
    ASSERT_TRUE(zelm::Utf8::isValid(*answer));
    ASSERT_TRUE(AttributedBodyParser::isPlausibleText(*answer));
    ASSERT_EQ(answer->find('\0'), std::string::npos);
}

} // namespace

TEST(AttributedBodyFuzz, RandomBytesNeverCrash)
{
    // The fixed seed gives the same byte sequence on every run with the same standard library, so
    // a failure can be repeated.
    std::mt19937 rng(20240501);
    std::uniform_int_distribution<int> len(0, 400);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> coin(0, 3);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(interesting) - 1);
    for (int iteration = 0; iteration < 60000; ++iteration) {
        Bytes b(static_cast<std::size_t>(len(rng)));
        // About one byte in four comes from the table. A length of 0 is possible too, so empty
        // input is covered.
        for (auto &x : b)
            x = coin(rng) == 0 ? interesting[pick(rng)] : static_cast<std::uint8_t>(byte(rng));
        checkAnswer(AttributedBodyParser::parseAttributedBody(b));
    }
}

TEST(AttributedBodyFuzz, ArchivesRoundTripAndMutationsNeverCrash)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> edits(1, 6);
    for (int iteration = 0; iteration < 20000; ++iteration) {
        const std::string text = randomText(rng);
        Bytes body = zelm::test::typedStreamBody(text);
        // Some random texts, such as one made only of newlines, may fail the plausibility rule.
        // They skip the equality check but are still mutated below.
        if (AttributedBodyParser::isPlausibleText(text)) {
            ASSERT_EQ(AttributedBodyParser::parseAttributedBody(body), text);
        }

        // Flip, insert, delete and truncate.
        const int n = edits(rng);
        for (int e = 0; e < n && !body.empty(); ++e) {
            // Rebuilt for each edit because the size changes. The loop stops on an empty body,
            // where size() - 1 would wrap around.
            std::uniform_int_distribution<std::size_t> at(0, body.size() - 1);
            switch (byte(rng) % 4) {
            case 0: body[at(rng)] = static_cast<std::uint8_t>(byte(rng)); break;
            case 1:
                body.insert(body.begin() + static_cast<std::ptrdiff_t>(at(rng)),
                            interesting[static_cast<std::size_t>(byte(rng)) % std::size(interesting)]);
                break;
            case 2: body.erase(body.begin() + static_cast<std::ptrdiff_t>(at(rng))); break;
            // The new size is at most the old one minus 1, so this shortens the body and may empty
            // it.
            case 3: body.resize(at(rng)); break;
            }
        }
        checkAnswer(AttributedBodyParser::parseAttributedBody(body));
    }
}
