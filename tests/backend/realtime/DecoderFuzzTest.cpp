// A bounded random fuzz of the message decoder and of applying messages to
// the client's state: mutated valid messages and random structures must
// either apply or be refused with ProtocolError, never crash, and a refused
// message must leave the state as it was.
#include "backend/realtime/ProtocolError.h"
#include "backend/realtime/SyncSession.h"
#include "backend/realtime/WireValue.h"
#include "WireText.h"

#include <gtest/gtest.h>

#include <random>

using namespace zelm::realtime;
using zelm::AnyCodable;
using zelm::realtime::testing::versionJson;

namespace {


// Valid-looking messages for the session's current state, as seeds.
std::vector<std::string> seeds(const SyncSession &s)
{
    // Start and end share querySet and identity, and only ts moves, by 5. Taking them from the
    // session keeps the Transition seed in step with it: once one has applied, a text with fixed
    // versions would no longer begin where the state stands.
    const StateVersion r = s.remoteVersion();
    const std::string start = versionJson(r.querySet, r.identity, r.ts);
    const std::string end = versionJson(r.querySet, r.identity, r.ts + 5);
    // The ids match what freshSession sets up: queries 0 to 2, mutations 0 and 1, and action 2.
    // Unmutated, these texts therefore reach the code that applies a message and do not stop at an
    // unknown id.
    return {
        R"({"type":"Transition","startVersion":)" + start + R"(,"endVersion":)" + end +
            R"(,"modifications":[{"type":"QueryUpdated","queryId":0,"value":{"a":[1,2.5,"s",true,null,{"$integer":"KgAAAAAAAAA="}]},"logLines":["[LOG] 'x'"],"journal":"j"},{"type":"QueryFailed","queryId":1,"errorMessage":"m","errorData":{"$bytes":"AQID"},"logLines":[],"journal":null},{"type":"QueryRemoved","queryId":2}]})",
        R"({"type":"MutationResponse","requestId":0,"success":true,"result":{"$float":"AAAAAAAA+H8="},"ts":")" +
            encodeU64(r.ts + 3) + R"(","logLines":[]})",
        R"({"type":"MutationResponse","requestId":1,"success":false,"result":"e","ts":null,"logLines":[],"errorData":{"k":"v"}})",
        R"({"type":"ActionResponse","requestId":2,"success":true,"result":[{"x":{"$integer":"//////////8="}}],"logLines":[]})",
        R"({"type":"AuthError","error":"e","baseVersion":0,"authUpdateAttempted":true})",
        R"({"type":"TransitionChunk","chunk":"{\"type\":","partNumber":0,"totalParts":2,"transitionId":"t"})",
        R"({"type":"TransitionChunk","chunk":"\"Ping\"}","partNumber":1,"totalParts":2,"transitionId":"t"})",
        R"({"type":"Ping"})",
        R"({"type":"FatalError","error":"x"})",
    };
}

// Makes one to four random edits, each on the result of the one before, so a later edit can hit
// text that an earlier one inserted.
std::string mutate(std::string s, std::mt19937 &rng)
{
    // JSON punctuation, digits and base64 characters keep many edits close to valid input. The
    // last two are a control byte and a byte that cannot occur in valid UTF-8.
    static const std::string alphabet = "{}[]\":,0123456789-.eE+/=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz$ \\\x01\xff";
    std::uniform_int_distribution<int> ops(0, 5);
    const int n = std::uniform_int_distribution<int>(1, 4)(rng);
    // The emptiness check has to come first: on an empty string size() - 1 would wrap around and
    // the position below would lie outside the text.
    for (int k = 0; k < n && !s.empty(); ++k) {
        // Built anew in each round because the edits change the length.
        std::uniform_int_distribution<std::size_t> at(0, s.size() - 1);
        const char c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
        switch (ops(rng)) {
        case 0: s[at(rng)] = c; break;
        case 1: s.insert(s.begin() + std::ptrdiff_t(at(rng)), c); break;
        case 2: s.erase(at(rng), 1); break;
        case 3: { // duplicate a slice
            const std::size_t from = at(rng);
            // At most 12 bytes, and never past the end: with 20 bytes and from at 15, five are
            // copied.
            const std::size_t len = std::min<std::size_t>(s.size() - from, 12);
            s.insert(at(rng), s.substr(from, len));
            break;
        }
        case 4: { // swap in a boundary number
            // The list includes the largest unsigned 32-bit value and its successor, a number too
            // large for a double, and an integer that a double cannot hold exactly.
            static const char *numbers[] = {"-1", "4294967295", "4294967296", "1e400", "0.5", "9007199254740993", "null"};
            // Looks forward from a random place, so the text stays as it is when no digit follows.
            // One digit is replaced and not the whole number: "12" can become "-12".
            const std::size_t pos = s.find_first_of("0123456789", at(rng));
            if (pos != std::string::npos)
                s.replace(pos, 1, numbers[std::uniform_int_distribution<int>(0, 6)(rng)]);
            break;
        }
        // The new length is at most size - 1, so at least one byte goes. A length of 0 ends the
        // loop.
        default: s.resize(at(rng)); break;
        }
    }
    return s;
}

// A JSON value built at random, mostly objects with protocol field names.
std::string randomValue(std::mt19937 &rng, int depth)
{
    // The index ranges further down are written out, 0 to 19 for these keys and 0 to 8 for the
    // strings, and must follow any change to the lists.
    static const char *keys[] = {"type", "queryId", "requestId", "startVersion", "endVersion", "modifications",
                                 "value", "ts", "success", "result", "$integer", "$float", "$bytes", "logLines",
                                 "querySet", "identity", "journal", "errorData", "chunk", "partNumber"};
    static const char *strings[] = {"\"Transition\"", "\"QueryUpdated\"", "\"MutationResponse\"", "\"AAAAAAAAAAA=\"",
                                    "\"KgAAAAAAAAA=\"", "\"\"", "\"x\"", "\"ActionResponse\"", "\"TransitionChunk\""};
    // Beyond depth 4 only the four scalar kinds can be drawn, which ends the recursion. Above
    // that, kind 4 is an array and both 5 and 6 give an object.
    const int kind = std::uniform_int_distribution<int>(0, depth > 4 ? 3 : 6)(rng);
    switch (kind) {
    case 0: return "null";
    case 1: return std::to_string(std::uniform_int_distribution<int>(-2, 5)(rng));
    case 2: return strings[std::uniform_int_distribution<int>(0, 8)(rng)];
    case 3: return std::uniform_int_distribution<int>(0, 1)(rng) ? "true" : "2.5";
    case 4: {
        std::string out = "[";
        const int n = std::uniform_int_distribution<int>(0, 3)(rng);
        for (int i = 0; i < n; ++i)
            out += (i ? "," : "") + randomValue(rng, depth + 1);
        return out + "]";
    }
    default: {
        std::string out = "{";
        const int n = std::uniform_int_distribution<int>(0, 5)(rng);
        for (int i = 0; i < n; ++i) {
            // Keys are drawn independently, so an object may hold the same key twice.
            out += (i ? ",\"" : "\"") + std::string(keys[std::uniform_int_distribution<int>(0, 19)(rng)]) +
                   "\":" + randomValue(rng, depth + 1);
        }
        return out + "}";
    }
    }
}

// What the state looks like from outside, to check a refusal changed nothing.
std::string snapshot(const SyncSession &s)
{
    std::string out = std::to_string(s.remoteVersion().querySet) + "/" + std::to_string(s.remoteVersion().identity) +
                      "/" + std::to_string(s.remoteVersion().ts) + "/" +
                      std::to_string(s.maxObservedTimestamp().value_or(0)) + "/" +
                      std::to_string(s.pendingRequestCount()) + "/" + std::to_string(int(s.authState()));
    // Covers the three queries of freshSession. One without a result adds just the separator, so
    // gaining or losing a result shows up as a difference.
    for (QueryId id = 0; id < 3; ++id) {
        const QueryOutcome *r = s.result(id);
        out += "|";
        if (r)
            out += std::holds_alternative<AnyCodable>(*r) ? toWireJson(std::get<AnyCodable>(*r))
                                                          : std::get<ClientError>(*r).message();
    }
    return out;
}

void freshSession(SyncSession &s)
{
    // Assigning to the caller's object keeps its reference valid while all earlier state is
    // replaced.
    s = SyncSession(QStringLiteral("fuzz"));
    s.setAuthToken(QStringLiteral("t"));
    // Different arguments make these three separate queries, where equal ones would share a single
    // query.
    for (const char *args : {"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"})
        s.addSubscriber(QStringLiteral("q:q"), args);
    s.addRequest(RequestKind::Mutation, QStringLiteral("m:m"), "{}");
    s.addRequest(RequestKind::Mutation, QStringLiteral("m:m"), "{}");
    s.addRequest(RequestKind::Action, QStringLiteral("a:a"), "{}");
    s.beginSocket(0);
    s.resume();
    // The outgoing messages are dropped, since the test looks only at how incoming ones are
    // handled.
    s.takeOutgoing();
}

} // namespace

TEST(DecoderFuzz, RandomAndMutatedMessagesApplyOrAreRefusedCleanly)
{
    // A fixed seed makes a failing run repeatable with the same standard library; the
    // distributions may draw differently in another one.
    std::mt19937 rng(20260817);
    SyncSession session(QStringLiteral("fuzz"));
    freshSession(session);
    int applied = 0;
    int refused = 0;
#ifdef ZELM_SANITIZED
    constexpr int iterations = 40000;
#else
    constexpr int iterations = 400000;
#endif
    for (int i = 0; i < iterations; ++i) {
        // Applied messages use up pending requests and move the versions on, so the session starts
        // over now and then even when nothing was refused.
        if (i % 500 == 0)
            freshSession(session);
        const auto base = seeds(session);
        std::string text;
        // A third each of untouched seeds, mutated seeds and random structures.
        switch (i % 3) {
        case 0: text = base[std::uniform_int_distribution<std::size_t>(0, base.size() - 1)(rng)]; break;
        case 1: text = mutate(base[std::uniform_int_distribution<std::size_t>(0, base.size() - 1)(rng)], rng); break;
        default: text = randomValue(rng, 0); break;
        }
        const std::string before = snapshot(session);
        bool refusedInDecoder = false;
        // The inner handler covers applying and the outer one decoding. An exception of another
        // type passes both and fails the test.
        try {
            auto message = decodeServerMessage(text);
            // Has to be read before the message is moved into receive.
            const bool chunk = std::holds_alternative<TransitionChunk>(message);
            try {
                session.receive(std::move(message));
                ++applied;
            } catch (const ProtocolError &) {
                ++refused;
                // A refused chunk may drop a partial reassembly; nothing else changes.
                if (!chunk) {
                    ASSERT_EQ(snapshot(session), before) << "refused message changed the state: " << text;
                }
                freshSession(session); // as the client does: a new socket
            }
        } catch (const ProtocolError &) {
            refusedInDecoder = true;
            ++refused;
        }
        if (refusedInDecoder) {
            // The message never got as far as receive, so here the rule holds for chunks too.
            ASSERT_EQ(snapshot(session), before);
        }
    }
    // Both paths were exercised.
    EXPECT_GT(applied, iterations / 20);
    // The bound is 20000 of 400000 rounds, or 2000 of 40000. It fails the test if the generator
    // drifts so far that nearly everything is applied.
    EXPECT_GT(refused, iterations / 20);
}
