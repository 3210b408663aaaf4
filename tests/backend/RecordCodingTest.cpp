/*
 * Checks how generated records are read from JSON and written back. Hand-written inputs cover the
 * reading rules: a table of texts that must fail, each with its error kind and coding path, then
 * absent, null and surplus members. The encoding test pins the exact text written. A sweep over
 * generatedTypes() then changes one member of each record at a time, starting from the samples the
 * table carries. The last two tests set decoding from a borrowed tree, which stays intact, beside
 * decoding from a tree the caller gives up.
 */
#include "backend/api/ApiTypes.h"
#include "backend/api/AssistantMutationsCreateThreadWorkflowCreationContext.h"
#include "backend/api/NimbetDmsRosterListTeammateNimbetsResultItem.h"
#include "backend/api/ResearchedPeopleListResearchedPeopleForMentionResultItem.h"
#include "backend/api/RoutineResultsListPageResult.h"
#include "backend/api/SessionOutcomesListForThreadResultItem.h"
#include "backend/api/TasksMutationsMarkTaskInteractedResult.h"
#include "backend/api/TasksMutationsSetTaskPinnedFromUiResult.h"
#include "backend/api/TasksQueriesGetTaskForSessionResult.h"
#include "backend/api/TasksQueriesListPinnedTasksResultItem.h"
#include "backend/api/UserPreferencesGetMessagingChannelPreferencesResult.h"

#include <gtest/gtest.h>

using namespace zelm::api;
using zelm::AnyCodable;
using zelm::coding::CodingKey;
using zelm::coding::CodingPath;
using zelm::coding::decodeJson;
using zelm::coding::DecodingError;
using zelm::coding::encodeJson;
using DecodeKind = DecodingError::Kind;

namespace {

CodingPath path(std::initializer_list<CodingKey> keys) { return CodingPath(keys); }
// A member step holds a name and index -1, while an array step holds an empty name and its
// position. The path {index(1), key("pinnedAt")} therefore means pinnedAt in the second element.
CodingKey key(const char *k) { return CodingKey{k, -1}; }
CodingKey index(std::int64_t i) { return CodingKey{{}, i}; }

// Returns the error so that the caller can compare kind and path. Exceptions of other types pass
// through to the test framework. If decoding succeeds, the failure is recorded here and a
// placeholder with an empty path is returned, which lets a table of cases run on to its end.
template <class T>
DecodingError failure(std::string_view json)
{
    try {
        (void)decodeJson<T>(json);
    } catch (const DecodingError &e) {
        return e;
    }
    ADD_FAILURE() << "decoded: " << json;
    return DecodingError(DecodeKind::DataCorrupted, {}, "");
}

// The base text for with(). Its state uses the wire spelling "in_progress", which decodes to the
// case inProgress.
const char *kTask = R"({"_id":"t1","title":"Plan","state":"in_progress","pendingUserInputRequests":[],"outcomes":[]})";

// Puts the member in front of the last character, which must be the closing brace. The object must
// already have a member, because a comma is always added: {"a":1} with "b":2 becomes
// {"a":1,"b":2}.
std::string with(std::string json, const std::string &member)
{
    json.insert(json.size() - 1, "," + member);
    return json;
}

} // namespace

TEST(RecordDecoding, StrictFieldRulesWithTheirCodingPaths)
{
    // The std::function hides the record type, so cases for different records fit in one array and
    // nothing is decoded until the loop calls it.
    struct Case {
        const char *name;
        std::function<DecodingError()> decode;
        DecodeKind kind;
        CodingPath path;
    };
    // The kinds divide as follows: a required member that is absent gives KeyNotFound, null gives
    // ValueNotFound, another JSON type gives TypeMismatch, and a string that is no wire value of
    // the enum gives DataCorrupted. Paths run from the outside in. In the hidden item case the
    // second entry lacks its member, so the path is hiddenFromRecentsItems, 1, hiddenThroughAt. A
    // failure inside one list element fails the whole list.
    const Case cases[] = {
        {"pinned list element without pinnedAt",
         [] { return failure<std::vector<TasksQueriesListPinnedTasksResultItem>>(R"([{"_id":"a","title":"t","pinnedAt":1},{"_id":"b","title":"t"}])"); },
         DecodeKind::KeyNotFound, path({index(1), key("pinnedAt")})},
        {"pinnedAt as a string of digits",
         [] { return failure<TasksMutationsSetTaskPinnedFromUiResult>(R"({"success":true,"taskId":"t","pinned":true,"pinnedAt":"17"})"); },
         DecodeKind::TypeMismatch, path({key("pinnedAt")})},
        {"isUnread as 1",
         [] { return failure<NimbetDmsRosterListTeammateNimbetsResultItem>(R"({"ownerUserId":"u","name":"n","ownerName":"o","isUnread":1,"isWorking":false})"); },
         DecodeKind::TypeMismatch, path({key("isUnread")})},
        {"state is the case name",
         [] { return failure<TasksQueriesGetTaskForSessionResult>(R"({"_id":"t","title":"x","state":"inProgress","pendingUserInputRequests":[],"outcomes":[]})"); },
         DecodeKind::DataCorrupted, path({key("state")})},
        {"state in other letter case",
         [] { return failure<TasksQueriesGetTaskForSessionResult>(R"({"_id":"t","title":"x","state":"IN_PROGRESS","pendingUserInputRequests":[],"outcomes":[]})"); },
         DecodeKind::DataCorrupted, path({key("state")})},
        {"state missing",
         [] { return failure<TasksQueriesGetTaskForSessionResult>(R"({"_id":"t","title":"x","pendingUserInputRequests":[],"outcomes":[]})"); },
         DecodeKind::KeyNotFound, path({key("state")})},
        {"state null",
         [] { return failure<TasksQueriesGetTaskForSessionResult>(R"({"_id":"t","title":"x","state":null,"pendingUserInputRequests":[],"outcomes":[]})"); },
         DecodeKind::ValueNotFound, path({key("state")})},
        {"state a number",
         [] { return failure<TasksQueriesGetTaskForSessionResult>(R"({"_id":"t","title":"x","state":3,"pendingUserInputRequests":[],"outcomes":[]})"); },
         DecodeKind::TypeMismatch, path({key("state")})},
        {"pendingUserInputRequests null",
         [] { return failure<TasksQueriesGetTaskForSessionResult>(R"({"_id":"t","title":"x","state":"done","pendingUserInputRequests":null,"outcomes":[]})"); },
         DecodeKind::ValueNotFound, path({key("pendingUserInputRequests")})},
        {"hidden item without hiddenThroughAt",
         [] { return failure<UserPreferencesGetMessagingChannelPreferencesResult>(R"({"pinnedChannelIds":[],"unreadChannelIds":[],"hiddenFromRecentsItems":[{"key":"a","hiddenThroughAt":1},{"key":"b"}]})"); },
         DecodeKind::KeyNotFound, path({key("hiddenFromRecentsItems"), index(1), key("hiddenThroughAt")})},
        {"null element in a string array",
         [] { return failure<UserPreferencesGetMessagingChannelPreferencesResult>(R"({"pinnedChannelIds":["a",null],"unreadChannelIds":[],"hiddenFromRecentsItems":[]})"); },
         DecodeKind::ValueNotFound, path({key("pinnedChannelIds"), index(1)})},
        {"number element in a string array",
         [] { return failure<UserPreferencesGetMessagingChannelPreferencesResult>(R"({"pinnedChannelIds":[1],"unreadChannelIds":[],"hiddenFromRecentsItems":[]})"); },
         DecodeKind::TypeMismatch, path({key("pinnedChannelIds"), index(0)})},
        {"null answer where a record is required",
         [] { return failure<UserPreferencesGetMessagingChannelPreferencesResult>("null"); },
         DecodeKind::ValueNotFound, path({})},
        {"an array where a record is expected",
         [] { return failure<TasksMutationsMarkTaskInteractedResult>("[]"); },
         DecodeKind::TypeMismatch, path({})},
        {"only the first wrong field is reported",
         [] { return failure<TasksMutationsMarkTaskInteractedResult>(R"({"success":"yes","userLastInteractedAt":1})"); },
         DecodeKind::TypeMismatch, path({key("success")})},
        {"member names match exactly",
         [] { return failure<TasksMutationsMarkTaskInteractedResult>(R"({"success":true,"taskid":"t","task_id":"t","userLastInteractedAt":1})"); },
         DecodeKind::KeyNotFound, path({key("taskId")})},
        {"connectionState absent fails the whole list",
         [] { return failure<std::vector<ResearchedPeopleListResearchedPeopleForMentionResultItem>>(R"([{"id":"p","name":"n","connectionState":null,"isTeammate":true},{"id":"q","name":"n","isTeammate":true}])"); },
         DecodeKind::KeyNotFound, path({index(1), key("connectionState")})},
        {"isTeammate absent",
         [] { return failure<ResearchedPeopleListResearchedPeopleForMentionResultItem>(R"({"id":"p","name":"n","connectionState":1})"); },
         DecodeKind::KeyNotFound, path({key("isTeammate")})},
        {"continueCursor absent",
         [] { return failure<RoutineResultsListPageResult>(R"({"page":[],"isDone":true})"); },
         DecodeKind::KeyNotFound, path({key("continueCursor")})},
    };
    for (const auto &c : cases) {
        const DecodingError e = c.decode();
        // Non-fatal checks, so one bad row does not hide the rows after it; the case name in the
        // message tells them apart.
        EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
        EXPECT_EQ(e.codingPath(), c.path) << c.name << ": " << e.what();
    }
}

TEST(RecordDecoding, AbsentAndNullOptionalsAndExtraMembers)
{
    const auto pinned = decodeJson<std::vector<TasksQueriesListPinnedTasksResultItem>>(
        R"([{"_id":"a","title":"t","pinnedAt":2},{"_id":"b","title":"t","pinnedAt":3.5,"agentSessionId":null},{"_id":"c","title":"t","pinnedAt":1,"agentSessionId":"s"}])");
    // Fatal, because the lines below index three elements.
    ASSERT_EQ(pinned.size(), 3u);
    EXPECT_EQ(pinned[0].pinnedAt, 2.0) << "a whole number is a Double";
    // The first element lacks agentSessionId and the second has it as null; both must read as an
    // empty optional.
    EXPECT_FALSE(pinned[0].agentSessionId);
    EXPECT_FALSE(pinned[1].agentSessionId);
    EXPECT_EQ(pinned[2].agentSessionId, "s");

    const auto marked = decodeJson<TasksMutationsMarkTaskInteractedResult>(
        R"({"extra":{"deep":[1,{"x":null}]},"success":true,"taskId":"t","userLastInteractedAt":1700000000000,"n":1})");
    // Comparing the written text shows two things at once: the unknown members, nested ones
    // included, are gone, and the large whole number in userLastInteractedAt comes back without an
    // exponent or a decimal point.
    EXPECT_EQ(encodeJson(marked), R"({"success":true,"taskId":"t","userLastInteractedAt":1700000000000})")
        << "extra members are dropped";

    // The text now names pendingUserInputRequests twice, as kTask already has it with an empty
    // array. The size of 3 below depends on the later member winning. Its elements are untyped, so
    // null, a number and a string may stand side by side, unlike in the string arrays of the
    // failure table.
    const auto task = decodeJson<TasksQueriesGetTaskForSessionResult>(
        with(kTask, R"("descriptionHistory":null,"pendingUserInputRequests":[null,1,"s"])"));
    EXPECT_EQ(task.state, TasksQueriesGetTaskForSessionResultState::inProgress);
    EXPECT_FALSE(task.descriptionHistory);
    ASSERT_EQ(task.pendingUserInputRequests.size(), 3u);
    EXPECT_TRUE(task.pendingUserInputRequests[0].isNull());
    EXPECT_TRUE(task.outcomes.empty());

    // The same null makes decodeJson throw ValueNotFound for a required record; here it becomes an
    // empty optional instead.
    EXPECT_FALSE(zelm::coding::decodeOptionalValue<TasksQueriesGetTaskForSessionResult>(AnyCodable::null))
        << "a null task answer is a delivery without task";
    EXPECT_TRUE(decodeJson<NimbetDmsRosterListTeammateNimbetsResultItem>(
                    R"({"ownerUserId":"u","name":"n","ownerName":"o","isUnread":false,"isWorking":true})")
                    .isWorking);
}

TEST(RecordDecoding, RequiredAndOptionalAnyCodableFields)
{
    const auto person = decodeJson<ResearchedPeopleListResearchedPeopleForMentionResultItem>(
        R"({"id":"p","name":"n","connectionState":null,"isTeammate":false})");
    // A required untyped member must be present but may be null. The null is kept as a value and
    // written out again, while the absent isServiceAccount stays out of the text.
    EXPECT_TRUE(person.connectionState.isNull());
    EXPECT_FALSE(person.isServiceAccount);
    EXPECT_EQ(encodeJson(person), R"({"id":"p","name":"n","connectionState":null,"isTeammate":false})");

    const auto page = decodeJson<RoutineResultsListPageResult>(R"({"page":[],"isDone":false,"continueCursor":"c","pageStatus":null})");
    // For an optional member null and absence are the same, so pageStatus vanishes on writing
    // where connectionState above kept its null. Reading and writing a record therefore need not
    // return the original text.
    EXPECT_FALSE(page.pageStatus);
    EXPECT_EQ(encodeJson(page), R"({"page":[],"isDone":false,"continueCursor":"c"})");

    const auto outcome = decodeJson<SessionOutcomesListForThreadResultItem>(R"({"at":2,"outcome":{"k":1}})");
    // Compared as a floating-point value although the JSON has the whole number 2.
    EXPECT_EQ(outcome.at, 2.0);
}

TEST(RecordEncoding, DeclaredOrderOmittedOptionalsAndFailures)
{
    TasksMutationsSetTaskPinnedFromUiResult r{.success = true, .taskId = "t/1", .pinned = false, .pinnedAt = std::nullopt};
    // Members come in declared order, an empty optional is left out, and the slash in the id is
    // written as \/. Tests that compare text have to use that escape as well.
    EXPECT_EQ(r.encodeArgument(), R"({"success":true,"taskId":"t\/1","pinned":false})");
    r.pinnedAt = 3.0;
    // A whole double is written without a fraction, so 3.0 becomes 3.
    EXPECT_EQ(r.encodeArgument(), R"({"success":true,"taskId":"t\/1","pinned":false,"pinnedAt":3})");
    // JSON has no notation for NaN, so encoding must throw and not write null or drop the member.
    r.pinnedAt = std::nan("");
    EXPECT_THROW((void)r.encodeArgument(), zelm::coding::EncodingError);

    // With no member set the result is still an object, not null or empty text.
    EXPECT_EQ(AssistantMutationsCreateThreadWorkflowCreationContext{}.encodeArgument(), "{}");

    // Building the value succeeds even though AnyCodable cannot encode this map type. The error
    // appears on encoding, and its path names the field that holds the value.
    SessionOutcomesListForThreadResultItem bad{.at = 1, .outcome = AnyCodable(std::map<std::string, std::string>{})};
    try {
        (void)bad.encodeArgument();
        // Reached only if encoding did not throw; without it the test would pass with the catch
        // block never run.
        ADD_FAILURE();
    } catch (const zelm::coding::EncodingError &e) {
        EXPECT_EQ(e.description(), "Unsupported type in AnyCodable");
        EXPECT_EQ(e.codingPath(), path({key("outcome")}));
    }
}

// Every generated record: full and minimal examples survive a round trip, and
// each required member is enforced by name.
TEST(RecordDecoding, EveryRecordEnforcesItsMembers)
{
    std::size_t records = 0;
    for (const auto &t : generatedTypes()) {
        if (t.isEnum)
            continue;
        ++records;
        const AnyCodable full = AnyCodable::fromJson(t.fullSample);
        // roundTrip decodes the value and encodes it again. Equality with the sample text requires
        // the sample to have the encoder's own member order and number format.
        EXPECT_EQ(t.roundTrip(full), t.fullSample) << t.name;
        EXPECT_EQ(t.roundTrip(AnyCodable::fromJson(t.requiredSample)), t.requiredSample) << t.name;
        // A string in place of the object must be refused for each record, even one whose members
        // are all optional.
        EXPECT_THROW((void)t.roundTrip(AnyCodable("not an object")), DecodingError) << t.name;

        for (std::size_t i = 0; i < t.members.size(); ++i) {
            const std::string member(t.members[i]);
            // Each variant starts from its own copy of the full sample, so exactly one member
            // differs and a failure can be put down to that member.
            AnyCodable without = full;
            without.object()->erase(member);
            AnyCodable nulled = full;
            (*nulled.object())[member] = AnyCodable::null;
            AnyCodable wrong = full;
            // No field type takes an object holding exactly this member.
            (*wrong.object())[member] = AnyCodable(AnyCodable::Object{{"\x01", AnyCodable(1L)}});
            // The optional flags run parallel to members, so the same index serves both.
            if (t.optional[i]) {
                EXPECT_NO_THROW((void)t.roundTrip(without)) << t.name << "." << member;
                // Comparing the two results shows that null leaves nothing behind in the written
                // text; it must equal the text for the absent member.
                EXPECT_EQ(t.roundTrip(nulled), t.roundTrip(without)) << t.name << "." << member;
            } else {
                // Caught by hand because EXPECT_THROW could not look at the kind and path. A
                // required member missing from the record itself gives a path of a single key.
                try {
                    (void)t.roundTrip(without);
                    ADD_FAILURE() << t.name << " decoded without " << member;
                } catch (const DecodingError &e) {
                    EXPECT_EQ(e.kind(), DecodeKind::KeyNotFound);
                    EXPECT_EQ(e.codingPath(), path({key(member.c_str())}));
                }
            }
            // The field type is read off the sample: a value that opens with {"a":[1,2.5 marks an
            // untyped field. Such a field takes null and the odd object alike, so neither check
            // below can apply to it. A change to the sample format needs a matching change here.
            const bool isAny = t.fullSample.find("\"" + member + "\":{\"a\":[1,2.5") != std::string_view::npos;
            if (isAny)
                continue; // any JSON value is an AnyCodable
            // A sample value opening with {"k": marks a dictionary. Dictionary keys are free, so
            // the one-member object in wrong is not certain to be refused and that check is left
            // out; null must still fail if the field is required.
            const bool isDictionary = t.fullSample.find("\"" + member + "\":{\"k\":") != std::string_view::npos;
            if (!t.optional[i]) {
                // Any DecodingError will do here. Kinds and paths for null are pinned by the table
                // of hand-written cases.
                EXPECT_THROW((void)t.roundTrip(nulled), DecodingError) << t.name << "." << member;
            }
            if (!isDictionary) {
                EXPECT_THROW((void)t.roundTrip(wrong), DecodingError) << t.name << "." << member;
            }
        }
    }
    // Guards the sweep itself: with an empty or shortened table the loop would pass without
    // checking much. The number is the one the schema test expects, so adding a record means
    // changing both.
    EXPECT_EQ(records, 119u);
}

TEST(RecordDecoding, DecodingAValueLeavesItIntact)
{
    // Several subscribers may decode the same delivered value.
    const AnyCodable value = AnyCodable::fromJson(R"({"id":"p","name":"a long name that is not inline","connectionState":{"k":"v"},"isTeammate":true})");
    // Taken before the first decode, so the comparison below covers the whole tree and not just
    // the name.
    const std::string before = value.toJson();
    const auto first = zelm::coding::decodeValue<ResearchedPeopleListResearchedPeopleForMentionResultItem>(value);
    // The second decode would return an emptied name if the first had moved strings out of the
    // shared tree.
    const auto second = zelm::coding::decodeValue<ResearchedPeopleListResearchedPeopleForMentionResultItem>(value);
    EXPECT_EQ(value.toJson(), before);
    EXPECT_EQ(encodeJson(first), encodeJson(second));
    EXPECT_EQ(second.name, "a long name that is not inline");
}

TEST(RecordDecoding, AnOwnedValueIsMovedOutAndDecodesTheSame)
{
    const std::string json =
        R"({"id":"p","name":"a long name that is not inline","connectionState":{"k":["v"]},"isTeammate":true})";
    const AnyCodable borrowed = AnyCodable::fromJson(json);
    // The result from the borrowed tree serves as the reference for the one that moves.
    const auto copied = zelm::coding::decodeValue<ResearchedPeopleListResearchedPeopleForMentionResultItem>(borrowed);
    AnyCodable owned = AnyCodable::fromJson(json);
    // std::move hands over the tree. Afterwards the test looks at owned only to see what was
    // taken; other code should not rely on its contents.
    const auto moved = zelm::coding::decodeValue<ResearchedPeopleListResearchedPeopleForMentionResultItem>(std::move(owned));
    EXPECT_EQ(encodeJson(moved), encodeJson(copied));
    EXPECT_EQ(moved.name, "a long name that is not inline");
    // The caller gave the tree up: its long strings were taken, not copied.
    EXPECT_EQ(*owned.find("name")->string(), "");
    // A list of records from an owned tree, as the realtime client hands results over.
    AnyCodable list = AnyCodable::fromJson("[" + json + "," + json + "]");
    const auto items = zelm::coding::decodeValue<std::vector<ResearchedPeopleListResearchedPeopleForMentionResultItem>>(std::move(list));
    ASSERT_EQ(items.size(), 2u);
    // Looks at the second element, so that taking strings from the first one is shown not to
    // disturb its neighbour.
    EXPECT_EQ(items[1].name, "a long name that is not inline");
}
