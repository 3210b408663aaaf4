#include "DeviceToolFixture.h"

#include "core/json/CodingError.h"
#include "devicetools/ActionResponse.h"

using namespace zelm;
using namespace zelm::devicetools;
using namespace zelm::devicetools::testing;
using zelm::test::appleDate;
using zelm::test::MessagesFixture;

namespace {

AnyCodable json(const char *text)
{
    return AnyCodable::fromJson(text);
}

// Tests call makeService and startAndRegister themselves, because data and permissions have to be
// in place before the service starts.
class RequestExecutionTest : public DeviceToolFixture {
protected:
    // Ada's chat: one message from her, the user's reply.
    void buildChat()
    {
        // The database is created under home, the fixture's own home directory.
        messages = std::make_unique<MessagesFixture>(home.path());
        auto &f = *messages;
        const auto ada = f.addHandle("+15551234567");
        const auto chat = f.addChat("+15551234567");
        f.addParticipant(chat, ada);
        f.addMessage(chat, {.text = "Lunch on Friday?", .handle = ada, .date = appleDate("2024-05-01T10:00:00Z"),
                            .guid = "G1"});
        f.addMessage(chat, {.text = "Friday works", .isFromMe = true, .date = appleDate("2024-05-01T10:01:00Z"),
                            .guid = "G2"});
    }

    // Scans in arrival order and gives the first match, or null if nothing was submitted for the
    // id. The pointer leads into standIn.submissions, so take it after the awaited submissions
    // have arrived.
    const DeviceToolStandIn::Submission *submissionFor(const std::string &id) const
    {
        for (const auto &s : standIn.submissions)
            if (s.requestId == id)
                return &s;
        return nullptr;
    }

    // Null until buildChat runs; tests that need no chat content leave it so.
    std::unique_ptr<MessagesFixture> messages;
};


// Pins how the backend's answer to an action is read: wrong types are dropped rather than
// converted.
TEST(ActionResponseTest, ReadsOnlyABooleanSuccessAndAStringError)
{
    struct Case {
        const char *answer;
        ActionResponse expected;
    };
    // The string "true" does not count as success, and the number 42 yields no error text at all.
    // An object without "success" reads as a failure. An array or a bare true is not an object, so
    // it gets the fixed format message even though it contains a true.
    const Case cases[] = {
        {R"({"success":true})", {true, std::nullopt}},
        {R"({"success":"true"})", {false, std::nullopt}},
        {R"({"success":false,"error":"taken"})", {false, std::string("taken")}},
        {R"({"error":42})", {false, std::nullopt}},
        {R"([{"success":true}])", {false, std::string("Invalid response format")}},
        {R"(true)", {false, std::string("Invalid response format")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseActionResponse(json(c.answer)), c.expected) << c.answer;
}

// Decoding is strict here, in contrast to the lenient action response above: a missing or mistyped
// field throws.
TEST(NativeToolRequestTest, DecodesTheDeliveredRecord)
{
    const auto ok = NativeToolRequest::fromJsonValue(json(
        R"({"_id":"r1","sessionId":"s","toolUseEventId":"e","toolName":"search_imessage","input":{"query":"x"},"createdAt":5})"));
    // The id field keeps its leading underscore, as in the JSON key. An absent deviceId is
    // accepted and stays empty, and the integer 5 in createdAt is read as the double 5.0.
    EXPECT_EQ(ok._id, "r1");
    EXPECT_FALSE(ok.deviceId);
    EXPECT_EQ(ok.createdAt, 5.0);

    // In turn: createdAt missing, createdAt as text, and input as an array instead of an object.
    for (const char *bad : {
             R"({"_id":"r1","sessionId":"s","toolUseEventId":"e","toolName":"t","input":{}})",
             R"({"_id":"r1","sessionId":"s","toolUseEventId":"e","toolName":"t","input":{},"createdAt":"5"})",
             R"({"_id":"r1","sessionId":"s","toolUseEventId":"e","toolName":"t","input":[],"createdAt":5})",
         })
        EXPECT_THROW(NativeToolRequest::fromJsonValue(json(bad)), coding::DecodingError) << bad;
    // One bad element fails the whole list.
    EXPECT_THROW(NativeToolRequest::listFromJsonValue(json(R"([{"_id":"r1"}])")), coding::DecodingError);
}

// Covers the translation of a reader's raw bytes into the result that is submitted, including the
// fallback error texts, which differ by kind.
TEST(ReaderResultTest, TurnsReaderAnswersIntoResults)
{
    using Kind = DeviceToolService::ReaderKind;
    struct Case {
        QByteArray answer;
        Kind kind;
        bool success;
        bool hasData;
        std::optional<std::string> error;
    };
    // hasData follows from the answer being a JSON object, not from success, so a failed envelope
    // is still passed on. The error is the envelope's own "error" if it has one, otherwise the
    // generic text of the kind. For example {"success":"true"} is a failure, since the value is
    // text, and gets "Tool execution failed".
    const Case cases[] = {
        // The whole envelope is the result; its data stays nested.
        {R"({"data":[1],"success":true})", Kind::Messages, true, true, std::nullopt},
        {R"({"error":"Conversation not found","errorCode":"NOT_FOUND","success":false})", Kind::Messages, false, true,
         "Conversation not found"},
        {R"({"success":"true","error":"odd"})", Kind::Messages, false, true, "odd"},
        {R"({"success":"true"})", Kind::Messages, false, true, "Tool execution failed"},
        {R"({"success":false})", Kind::Contacts, false, true, "Contacts tool execution failed"},
        // Anything that is not a JSON object is never a success.
        {"plain words", Kind::Messages, false, false, "Failed to decode tool result"},
        {R"([{"success":true}])", Kind::Messages, false, false, "Failed to decode tool result"},
        {"", Kind::Contacts, false, false, "Failed to decode contacts tool result"},
        {"\"text\"", Kind::Contacts, false, false, "Failed to decode contacts tool result"},
    };
    for (const Case &c : cases) {
        const LocalToolResult r = DeviceToolService::readerResult(c.answer, c.kind);
        EXPECT_EQ(r.success, c.success) << c.answer.toStdString();
        EXPECT_EQ(r.data.has_value(), c.hasData) << c.answer.toStdString();
        EXPECT_EQ(r.error, c.error) << c.answer.toStdString();
    }
    // The table only checks that data is present. This shows its content: {"n":1} stays under
    // "data" beside "success" and is not lifted to the top.
    const LocalToolResult ok = DeviceToolService::readerResult(R"({"data":{"n":1},"success":true})", Kind::Messages);
    ASSERT_TRUE(ok.data);
    EXPECT_EQ(AnyCodable(*ok.data).toJson(), R"({"data":{"n":1},"success":true})");
}

TEST_F(RequestExecutionTest, SearchRequestIsClaimedAnsweredWithTheReadersEnvelopeAndSubmittedOnce)
{
    buildChat();
    makeService();
    startAndRegister();
    // Without this the request would be delivered once, and the checks for a single claim and a
    // single submission would prove little.
    standIn.listClaimed = true; // the claim re-runs the query: the same request arrives again while it runs
    AnyCodable::Object input;
    // Lower case on purpose of the check further down: the stored texts say "Friday", so the match
    // must ignore case.
    input.emplace("query", "friday");
    standIn.queue("req-1", "search_imessage", input);
    ASSERT_TRUE(waitFor([&] { return submissionFor("req-1") != nullptr; }));
    // The wait ends at the first submission; settling lets a second run, if there were one, reach
    // the counts below.
    settle();

    EXPECT_EQ(standIn.claims, std::vector<std::string>{"req-1"});
    ASSERT_EQ(standIn.submissions.size(), 1u);
    const auto &s = standIn.submissions[0];
    EXPECT_TRUE(s.success);
    EXPECT_FALSE(s.error);
    ASSERT_TRUE(s.result);
    // Exactly the readers' own envelope for the same question.
    const QByteArray direct =
        QCoro::waitFor(readers->messagesExecutor().execute(QStringLiteral("search_imessage"), R"({"query":"friday"})"));
    EXPECT_EQ(s.result->toJson(), AnyCodable::fromJson(direct.toStdString()).toJson());
    // Equality alone would also hold if both runs had found nothing, so a known message must be in
    // the result.
    EXPECT_NE(s.result->toJson().find("Lunch on Friday?"), std::string::npos);
    EXPECT_EQ(countLogs(QStringLiteral("Completed request: search_imessage")), 1);
    // The id leaves the set of running requests when the run ends; a leftover would keep later
    // deliveries of it from starting.
    EXPECT_TRUE(service->processingRequests().empty());
}

// Two failures that are decided before a reader runs: a tool name that matches nothing and a tool
// whose permission is absent.
TEST_F(RequestExecutionTest, UnknownToolAndMissingPermissionAreSubmittedAsPlainErrors)
{
    buildChat();
    // Set before makeService, so the service starts without access to the contacts.
    permissions.contacts = PermissionStatus::unknown;
    makeService();
    startAndRegister();
    // Holds, for each heartbeat from now on, how many submissions had already arrived. The hook
    // goes in after registration, so the registering heartbeat is not in the list.
    std::vector<std::size_t> submissionsAtBeat;
    standIn.heartbeatHook = [&](const standin::Call &) { submissionsAtBeat.push_back(standIn.submissions.size()); };
    // Tool names are matched exactly: the capital S alone makes this one unknown.
    standIn.queue("req-case", "Search_imessage", {});
    standIn.queue("req-contacts", "search_contacts", {});
    ASSERT_TRUE(waitFor([&] { return standIn.submissions.size() == 2; }));

    // Looked up by id, because the order in which the two requests finish is not part of the
    // contract.
    const auto *unknown = submissionFor("req-case");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->success);
    EXPECT_FALSE(unknown->result);
    EXPECT_EQ(unknown->error, "Unknown native tool: Search_imessage");

    const auto *denied = submissionFor("req-contacts");
    ASSERT_TRUE(denied);
    EXPECT_FALSE(denied->success);
    EXPECT_FALSE(denied->result);
    EXPECT_EQ(denied->error, "Contacts tools need access to the user's contacts. Ask the user to allow Zelm to read "
                             "their contacts (the vCard files in ~/.local/share/contacts), then retry.");
    // The reader was never asked, and a fresh capability list reached the
    // backend before the failure did.
    EXPECT_EQ(readers->contactsRuns, 0);
    // A non-empty list means a heartbeat came after registration. Its last entry being below 2
    // means that heartbeat arrived while at least one failure was still to come.
    ASSERT_FALSE(submissionsAtBeat.empty());
    EXPECT_LT(submissionsAtBeat.back(), 2u);
    const AnyCodable *caps = standIn.heartbeats.back().find("capabilities");
    ASSERT_TRUE(caps && caps->array());
    // The list is compared as a whole, so a contacts capability that was still announced would
    // fail the test.
    EXPECT_EQ(caps->toJson(), R"(["native_permission_capabilities_v1","imessage"])");
}

// No chat is built, since the run must end before a reader is asked.
TEST_F(RequestExecutionTest, ARefusedClaimSubmitsNothing)
{
    makeService();
    startAndRegister();
    standIn.claimAnswer = [](const std::string &) { return json(R"({"success":false,"error":"taken"})"); };
    standIn.queue("req-1", "search_imessage", {});
    // No submission will come to wait for, so the log line marks the end of the attempt. Settling
    // afterwards gives a stray submission the chance to show.
    ASSERT_TRUE(waitFor([&] { return countLogs(QStringLiteral("Request claim failed: taken")) == 1; }));
    settle();
    EXPECT_TRUE(standIn.submissions.empty());
    EXPECT_EQ(countLogs(QStringLiteral("markExecuting error: taken")), 1);
}

// A result that the backend turns down must not vanish: a failure that carries the backend's
// reason takes its place.
TEST_F(RequestExecutionTest, ARefusedSubmissionIsFollowedByOneFailureWithItsReason)
{
    buildChat();
    makeService();
    startAndRegister();
    // Refuses every submission, the failure report included. If that second refusal were handled
    // like the first, reports would follow each other without end; the count of two shows that it
    // stops.
    standIn.submitAnswer = [](const DeviceToolStandIn::Submission &) {
        return json(R"({"success":false,"error":"result too large"})");
    };
    standIn.queue("req-1", "list_imessage_conversations", {});
    ASSERT_TRUE(waitFor([&] { return standIn.submissions.size() == 2; }));
    settle();
    // Checked again after settling, because the wait above would also have passed shortly before a
    // third submission.
    ASSERT_EQ(standIn.submissions.size(), 2u);
    EXPECT_TRUE(standIn.submissions[0].success);
    EXPECT_FALSE(standIn.submissions[1].success);
    EXPECT_FALSE(standIn.submissions[1].result);
    EXPECT_EQ(standIn.submissions[1].error, "result too large");
    // One line for two refusals: the refused failure report is not logged as another failed
    // request.
    EXPECT_EQ(countLogs(QStringLiteral("Failed to process request: result too large")), 1);
}

TEST_F(RequestExecutionTest, AFinishedRequestStillListedRunsAgainButNeverConcurrently)
{
    buildChat();
    makeService();
    startAndRegister();
    // The backend keeps listing it after the result (a slow backend): each
    // delivery after the end starts one more run; none overlaps another.
    int concurrent = 0;
    int maxConcurrent = 0;
    // The counter goes up at a claim of req-1 and down at its submission. Two runs in a row give
    // 1, 0, 1, 0 and a maximum of 1; a second claim before the first result would reach 2.
    standIn.claimAnswer = [&](const std::string &id) {
        if (id == "req-1")
            maxConcurrent = std::max(maxConcurrent, ++concurrent);
        return json(R"({"success":true})");
    };
    // req-2 is left out of both sides of the count, as it may rightly run beside req-1.
    standIn.submitAnswer = [&](const DeviceToolStandIn::Submission &s) {
        if (s.requestId == "req-1")
            --concurrent;
        return json(R"({"success":true})");
    };
    standIn.queue("req-1", "list_imessage_conversations", {});
    ASSERT_TRUE(waitFor([&] { return standIn.submissions.size() >= 1; }));
    // A later delivery that still lists it starts it once more.
    ASSERT_TRUE(waitFor([&] { return service->processingRequests().empty(); }));
    // (The list must change for the backend to deliver it again.)
    standIn.queue("req-2", "list_imessage_conversations", {});
    // The second claim shows that a finished id is not remembered as done for good.
    ASSERT_TRUE(waitFor([&] { return std::count(standIn.claims.begin(), standIn.claims.end(), "req-1") == 2; }));
    // req-1 may still be listed, and a further delivery would start it again; stopping ends that
    // before the maximum is read.
    service->stop();
    settle();
    EXPECT_EQ(maxConcurrent, 1);
}

// The claim itself succeeds here, so only a check of the account after the claim can hold the
// handoff back.
TEST_F(RequestExecutionTest, AHandoffWhoseAccountChangesDuringTheClaimGetsNoResult)
{
    makeService();
    startAndRegister();
    standIn.claimAnswer = [&](const std::string &) {
        // The switch happens inside the claim handler, before its answer is returned, so the
        // service sees the success with user-2 already signed in.
        currentSession()->provider.switchAccount(QStringLiteral("user-2"));
        return json(R"({"success":true})");
    };
    AnyCodable::Object input;
    input.emplace("request_id", "4f6d3c2a-1b2c-4d5e-8f90-a1b2c3d4e5f6");
    input.emplace("message", "refactor");
    standIn.queue("req-h", "send_codex_message", input);
    // The claim is the last step the backend sees, so the wait is for that and not for a
    // submission.
    ASSERT_TRUE(waitFor([&] { return standIn.claims.size() == 1; }));
    settle();
    EXPECT_TRUE(standIn.submissions.empty());
    // A handoff acts by opening a link, so an empty list shows it was dropped before its effect
    // and not merely left unreported.
    EXPECT_TRUE(openedLinks.empty());
}

TEST_F(RequestExecutionTest, AHandoffDeliveredAfterStopIsNeitherClaimedNorAnswered)
{
    makeService();
    startAndRegister();
    // The claim would be granted if it were asked for, so the empty lists below come from the stop
    // and not from a refusal.
    standIn.claimAnswer = [&](const std::string &) { return json(R"({"success":true})"); };
    AnyCodable::Object input;
    input.emplace("request_id", "4f6d3c2a-1b2c-4d5e-8f90-a1b2c3d4e5f6");
    input.emplace("message", "refactor");
    standIn.queue("req-h", "send_codex_message", input);
    // Stopped before the delivery reaches the service.
    service->stop();
    settle();
    EXPECT_TRUE(standIn.claims.empty());
    EXPECT_TRUE(standIn.submissions.empty());
}

} // namespace
