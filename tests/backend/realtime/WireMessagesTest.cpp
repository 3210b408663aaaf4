// Decoding what the server sends and encoding what the client sends.
#include "backend/realtime/ClientError.h"
#include "backend/realtime/ClientMessages.h"
#include "backend/realtime/ProtocolError.h"
#include "backend/realtime/ServerMessage.h"
#include "backend/realtime/WireValue.h"
#include "WireText.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zelm::realtime;
using zelm::AnyCodable;
using zelm::realtime::testing::versionJson;

namespace {

// A valid timestamp for the malformed cases, so that the version number beside it is the only
// thing wrong.
const std::string zeroTs = encodeU64(0);


// Reads encoded text back so that a test can look members up by name, whatever their order.
AnyCodable parse(const std::string &json) { return AnyCodable::fromJson(json); }

} // namespace

// One Transition carries all three kinds of modification and the wrapped value forms, and the
// checks read the decoded structs rather than JSON.
TEST(WireMessages, TransitionDecodesVersionsAndWireValues)
{
    const std::string text = R"({"type":"Transition","startVersion":)" + versionJson(0, 0, 0) + R"(,"endVersion":)" +
                             versionJson(1, 0, 77) + R"(,"modifications":[
        {"type":"QueryUpdated","queryId":0,"value":{"n":{"$integer":"KgAAAAAAAAA="},"f":{"$float":"AAAAAAAA+H8="},
          "b":{"$bytes":"AQID"},"d":2.5,"list":[1,"x",null]},"logLines":["[LOG] 'hi'"],"journal":"j1"},
        {"type":"QueryFailed","queryId":1,"errorMessage":"boom","errorData":{"code":{"$integer":"AQAAAAAAAAA="}},"logLines":[],"journal":null},
        {"type":"QueryRemoved","queryId":2}],"clientClockSkew":-4,"serverTs":1755820800002000000})";
    // Kept in a variable of its own because t and the modifications below are references into it.
    const ServerMessage message = decodeServerMessage(text);
    const auto &t = std::get<Transition>(message);
    EXPECT_EQ(t.startVersion, (StateVersion{0, 0, 0}));
    EXPECT_EQ(t.endVersion, (StateVersion{1, 0, 77}));
    // Stops the test before the indexing below if a modification was lost. The std::get calls also
    // check the kind, since they throw when the variant holds another one.
    ASSERT_EQ(t.modifications.size(), 3u);

    const auto &updated = std::get<QueryUpdated>(t.modifications[0]);
    // The $integer wrapper is gone after decoding, and the member reads as a plain integer.
    EXPECT_EQ(updated.value.find("n")->integer(), 42);
    // NaN is unequal to itself, so an equality check could never pass here.
    EXPECT_TRUE(std::isnan(*updated.value.find("f")->doubleValue()));
    // Unlike the numbers, $bytes stays as its base64 text and is not turned into bytes.
    EXPECT_EQ(*updated.value.find("b")->string(), "AQID");
    EXPECT_EQ(updated.value.find("d")->doubleValue(), 2.5);
    EXPECT_EQ(updated.logLines, std::vector<std::string>{"[LOG] 'hi'"});
    EXPECT_EQ(updated.journal, "j1");

    const auto &failed = std::get<QueryFailed>(t.modifications[1]);
    EXPECT_EQ(failed.errorMessage, "boom");
    // Checked before the dereference on the next line. Values inside error data are unwrapped just
    // as query results are.
    ASSERT_TRUE(failed.errorData);
    EXPECT_EQ(failed.errorData->find("code")->integer(), 1);
    // A null journal decodes to none, while the "j1" above is kept.
    EXPECT_FALSE(failed.journal);
    EXPECT_EQ(std::get<QueryRemoved>(t.modifications[2]).queryId, 2u);
}

// Each text is decoded and taken out with std::get or holds_alternative, so choosing the wrong
// message type fails the test just as a wrong field does.
TEST(WireMessages, ResponsesAndControlMessagesDecode)
{
    const auto ok = std::get<MutationResponse>(decodeServerMessage(
        R"({"type":"MutationResponse","requestId":3,"success":true,"result":null,"ts":")" + encodeU64(99) +
        R"(","logLines":[]})"));
    EXPECT_TRUE(ok.success);
    // A null result is a valid answer of a successful mutation, not a missing one.
    EXPECT_TRUE(ok.result.isNull());
    // The ts travels as encodeU64 text and is a number again after decoding.
    EXPECT_EQ(ok.ts, 99u);

    const auto failed = std::get<ActionResponse>(decodeServerMessage(
        R"({"type":"ActionResponse","requestId":1,"success":false,"result":"[Request ID: 7] Server Error","logLines":["[ERROR] 'x'"],"errorData":{"code":"QUOTA"}})"));
    EXPECT_FALSE(failed.success);
    // The wire has one "result" member for both outcomes: with success false its text becomes
    // errorMessage.
    EXPECT_EQ(failed.errorMessage, "[Request ID: 7] Server Error");
    EXPECT_EQ(failed.errorData->toJson(), R"({"code":"QUOTA"})");
    EXPECT_EQ(failed.logLines.size(), 1u);

    const auto auth = std::get<AuthError>(
        decodeServerMessage(R"({"type":"AuthError","error":"expired","baseVersion":1,"authUpdateAttempted":false})"));
    EXPECT_EQ(auth.baseVersion, 1u);
    EXPECT_FALSE(auth.authUpdateAttempted);
    EXPECT_TRUE(std::holds_alternative<Ping>(decodeServerMessage(R"({"type":"Ping"})")));
    EXPECT_EQ(std::get<FatalError>(decodeServerMessage(R"({"type":"FatalError","error":"bad"})")).error, "bad");
    // A type the decoder doesn't know is handed on under its name and not refused, in contrast to
    // a known type with bad contents in the next test.
    EXPECT_EQ(std::get<UnknownMessage>(decodeServerMessage(R"({"type":"SomethingNew","x":1})")).type, "SomethingNew");
}

// Every malformed message is a ProtocolError whose text carries no value
// from the message (values may be tokens or user data).
TEST(WireMessages, MalformedMessagesAreProtocolErrorsThatQuoteNoValues)
{
    // Placed in many of the cases below at the spot where an error text would be likely to quote
    // the message.
    const std::string secret = "s3cr3t-value";
    const std::string goodVersion = versionJson(0, 0, 0);
    // Each case is a name for the failure output and a text with one thing wrong. Two sit just
    // past a limit: 4294967296 is 2^32, one more than 32 bits can hold, and partNumber 2 of 2 is
    // too high because parts count from 0.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"not JSON", "{\"type\":\"Ping\"" + secret},
        {"not an object", "[\"" + secret + "\"]"},
        {"no type", R"({"error":")" + secret + "\"}"},
        {"type not a string", R"({"type":7})"},
        {"Transition without endVersion",
         R"({"type":"Transition","startVersion":)" + goodVersion + R"(,"modifications":[]})"},
        {"timestamp not base64",
         R"({"type":"Transition","startVersion":)" + goodVersion +
             R"(,"endVersion":{"querySet":0,"identity":0,"ts":"!)" + secret + R"("},"modifications":[]})"},
        {"timestamp of 4 bytes",
         R"({"type":"Transition","startVersion":)" + goodVersion +
             R"(,"endVersion":{"querySet":0,"identity":0,"ts":"AAAAAA=="},"modifications":[]})"},
        {"negative version",
         R"({"type":"Transition","startVersion":)" + goodVersion +
             R"(,"endVersion":{"querySet":-1,"identity":0,"ts":")" + zeroTs + R"("},"modifications":[]})"},
        {"version above 32 bits",
         R"({"type":"Transition","startVersion":)" + goodVersion +
             R"(,"endVersion":{"querySet":4294967296,"identity":0,"ts":")" + zeroTs + R"("},"modifications":[]})"},
        {"modifications not an array",
         R"({"type":"Transition","startVersion":)" + goodVersion + R"(,"endVersion":)" + goodVersion +
             R"(,"modifications":{}})"},
        {"unknown modification",
         R"({"type":"Transition","startVersion":)" + goodVersion + R"(,"endVersion":)" + goodVersion +
             R"(,"modifications":[{"type":"QueryMoved","queryId":0,"to":")" + secret + R"("}]})"},
        {"bad $integer",
         R"({"type":"Transition","startVersion":)" + goodVersion + R"(,"endVersion":)" + goodVersion +
             R"(,"modifications":[{"type":"QueryUpdated","queryId":0,"value":{"$integer":"AQID"},"logLines":[]}]})"},
        {"finite $float",
         R"({"type":"Transition","startVersion":)" + goodVersion + R"(,"endVersion":)" + goodVersion +
             R"(,"modifications":[{"type":"QueryUpdated","queryId":0,"value":{"$float":"AAAAAAAA8D8="},"logLines":[]}]})"},
        {"QueryUpdated without value",
         R"({"type":"Transition","startVersion":)" + goodVersion + R"(,"endVersion":)" + goodVersion +
             R"(,"modifications":[{"type":"QueryUpdated","queryId":0,"logLines":[]}]})"},
        {"log line not a string",
         R"({"type":"ActionResponse","requestId":0,"success":true,"result":1,"logLines":[{"x":")" + secret + R"("}]})"},
        {"successful mutation without ts", R"({"type":"MutationResponse","requestId":0,"success":true,"result":")" +
                                               secret + R"(","logLines":[]})"},
        {"failure without a message", R"({"type":"ActionResponse","requestId":0,"success":false,"result":{"m":")" +
                                          secret + R"("},"logLines":[]})"},
        {"success not a boolean", R"({"type":"ActionResponse","requestId":0,"success":"yes","result":1})"},
        {"chunk part out of range",
         R"({"type":"TransitionChunk","chunk":")" + secret + R"(","partNumber":2,"totalParts":2,"transitionId":"t"})"},
        {"AuthError without error", R"({"type":"AuthError","baseVersion":0})"},
    };
    for (const auto &[name, text] : cases) {
        try {
            decodeServerMessage(text);
            // Reached only when nothing was thrown, that is, when the malformed text was accepted.
            ADD_FAILURE() << name << ": decoded";
        } catch (const ProtocolError &e) {
            // find() gives npos when the value is absent from the error text. For the cases that
            // don't contain it this holds anyway, and what counts there is that a ProtocolError
            // was thrown.
            EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << name << ": " << e.what();
        } catch (const std::exception &e) {
            // Any other exception fails the case as well, and catching it here lets the remaining
            // cases run.
            ADD_FAILURE() << name << ": threw something else: " << e.what();
        }
    }
}

// Encodes the same fields twice, first with every member filled and then with the two optional
// ones emptied, to show that empty is written differently for each.
TEST(WireMessages, ConnectCarriesTheSessionFacts)
{
    ConnectFields fields;
    fields.sessionId = QStringLiteral("6f1c2a9e-3b7d-4c41-9a55-0e2d8f7b1c3a");
    fields.connectionCount = 2;
    fields.lastCloseReason = QStringLiteral("InactiveServer");
    fields.maxObservedTimestamp = 42;
    fields.clientTs = 1755820800123;
    const AnyCodable m = parse(encodeConnect(fields));
    EXPECT_EQ(*m.find("type")->string(), "Connect");
    EXPECT_EQ(*m.find("sessionId")->string(), "6f1c2a9e-3b7d-4c41-9a55-0e2d8f7b1c3a");
    EXPECT_EQ(m.find("connectionCount")->integer(), 2);
    EXPECT_EQ(*m.find("lastCloseReason")->string(), "InactiveServer");
    // The timestamp is sent as encodeU64 text, while clientTs below is a plain JSON number and too
    // large for 32 bits.
    EXPECT_EQ(*m.find("maxObservedTimestamp")->string(), encodeU64(42));
    EXPECT_EQ(m.find("clientTs")->integer(), 1755820800123);

    // Nothing observed yet: the field is absent; a deliberate restart: null.
    fields.maxObservedTimestamp.reset();
    fields.lastCloseReason.reset();
    const AnyCodable first = parse(encodeConnect(fields));
    // find() gives a null pointer for a member that isn't there. lastCloseReason must be found and
    // hold null, so the pointer is checked before it is followed.
    EXPECT_EQ(first.find("maxObservedTimestamp"), nullptr);
    ASSERT_NE(first.find("lastCloseReason"), nullptr);
    EXPECT_TRUE(first.find("lastCloseReason")->isNull());
}

TEST(WireMessages, RequestsSendArgumentsAsAnArrayOfOneEncodedObject)
{
    // The explicit int64 makes n an integer value, next to a finite double and a NaN, so each kind
    // of number passes through the encoder.
    AnyCodable::Object args{{"body", "hi/there"}, {"n", std::int64_t(42)}, {"x", 2.5}, {"nan", std::nan("")}};
    // The arguments become text once, and the encoders paste that text into the array as it is.
    // Only the NaN needs a wrapper; 42 and 2.5 go out as plain numbers.
    const std::string argsJson = toWireJson(AnyCodable(args));
    EXPECT_EQ(encodeMutation(7, QStringLiteral("messages:send"), argsJson),
              R"({"type":"Mutation","requestId":7,"udfPath":"messages:send","args":[{"body":"hi/there","n":42,"nan":{"$float":"AAAAAAAA+H8="},"x":2.5}]})");
    EXPECT_EQ(encodeAction(1, QStringLiteral("ai:summarize"), "{}"),
              R"({"type":"Action","requestId":1,"udfPath":"ai:summarize","args":[{}]})");

    // Base version 1 and new version 2 enclose both modifications, which are written in the order
    // they were added.
    QuerySetChange change{1, 2, {}};
    change.modifications.emplace_back(QueryAdd{3, QStringLiteral("messages:list"), R"({"channel":"g"})", "j"});
    change.modifications.emplace_back(QueryRemove{0});
    EXPECT_EQ(encodeModifyQuerySet(change),
              R"({"type":"ModifyQuerySet","baseVersion":1,"newVersion":2,"modifications":[{"type":"Add","queryId":3,"udfPath":"messages:list","args":[{"channel":"g"}],"journal":"j"},{"type":"Remove","queryId":0}]})");

    EXPECT_EQ(encodeAuthenticate(0, QStringLiteral("eyJ.a.b")),
              R"({"type":"Authenticate","tokenType":"User","value":"eyJ.a.b","baseVersion":0})");
    // Signing out sends the type None and no value member at all.
    EXPECT_EQ(encodeAuthenticate(1, std::nullopt), R"({"type":"Authenticate","tokenType":"None","baseVersion":1})");

    // The backend reserves "$" member names; such an argument is not sent.
    EXPECT_THROW(toWireJson(AnyCodable(AnyCodable::Object{{"$id", "x"}})), zelm::coding::EncodingError);
}

// Covers both factories: convex() takes data and optional log lines, server() only a message.
TEST(WireMessages, ClientErrorCarriesDataAsJsonText)
{
    const auto convex = ClientError::convex("m", AnyCodable("Not authenticated"), {"[LOG] 'x'"});
    EXPECT_EQ(convex.kind(), ClientError::Kind::ConvexError);
    // The data is JSON text, so a string keeps its quotes.
    EXPECT_EQ(convex.dataJson(), "\"Not authenticated\"");
    EXPECT_EQ(convex.logLines().size(), 1u);
    // Plain JSON can't express NaN, so the data text uses the same wrapper as the wire.
    EXPECT_EQ(ClientError::convex("m", AnyCodable(std::nan(""))).dataJson(), R"({"$float":"AAAAAAAA+H8="})");
    // Empty text means there is no data, which keeps it apart from data that is a JSON null.
    EXPECT_EQ(ClientError::server("m").dataJson(), "");
}
