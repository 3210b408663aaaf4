// The function list in schema.json against what the backend is known to
// offer, and the generated calls against the list.
#include "ProbeExpectations.h"

#include "backend/api/ApiFunctions.h"

#include <gtest/gtest.h>

#include <map>
#include <cctype>
#include <set>

using namespace zelm::api;
using namespace zelm::api::testing;

namespace {

// True for arrays such as "[String]" and for maps such as "[String: String]", as both are written
// in brackets. The type must not be empty, since front() reads its first character.
bool isCollection(const ListedArgument &a)
{
    return a.type.front() == '[';
}

} // namespace

// Fixed totals catch a function, argument or result that slips in or out of schema.json unnoticed.
// A deliberate change to the list has to change these numbers too.
TEST(FunctionList, CountsMatchTheBackend)
{
    struct Counts {
        int all = 0, withoutArguments = 0, withoutResult = 0, optionalResult = 0;
    };
    std::map<std::string, Counts> byKind;
    int collectionArguments = 0, recordArrays = 0;
    std::set<std::string> withCollections;
    for (const auto &f : listedFunctions()) {
        // The first function of a kind creates its entry with all counts at zero; the conditions
        // below then add 0 or 1.
        auto &c = byKind[f.kind];
        ++c.all;
        c.withoutArguments += f.arguments.empty();
        c.withoutResult += !f.result;
        // The list keeps the "?" on result types, unlike argument types, where it becomes a flag.
        // The first test guards functions that have no result.
        c.optionalResult += f.result && f.result->back() == '?';
        for (const auto &a : f.arguments) {
            if (!isCollection(a))
                continue;
            ++collectionArguments;
            // A set of paths, so a function with several collection arguments counts once here but
            // several times in collectionArguments: 62 arguments over 33 functions.
            withCollections.insert(f.path);
            // The colon rules out maps, and the two named types are the arrays of plain values;
            // what remains is counted as an array of records.
            const bool ofRecords =
                a.type.find(':') == std::string::npos && a.type != "[String]" && a.type != "[AnyCodable]";
            recordArrays += ofRecords;
        }
    }
    EXPECT_EQ(listedFunctions().size(), 311u);
    // Has to come before the lookups by kind: operator[] would add a missing kind and so hide its
    // absence from the size. The three totals add up to the list: 133 + 133 + 45 = 311.
    EXPECT_EQ(byKind.size(), 3u);
    EXPECT_EQ(byKind["query"].all, 133);
    EXPECT_EQ(byKind["mutation"].all, 133);
    EXPECT_EQ(byKind["action"].all, 45);
    EXPECT_EQ(byKind["query"].withoutArguments, 49);
    EXPECT_EQ(byKind["mutation"].withoutArguments, 10);
    EXPECT_EQ(byKind["action"].withoutArguments, 1);
    EXPECT_EQ(byKind["query"].withoutResult, 0);
    EXPECT_EQ(byKind["mutation"].withoutResult, 35);
    EXPECT_EQ(byKind["action"].withoutResult, 3);
    EXPECT_EQ(byKind["query"].optionalResult, 15);
    EXPECT_EQ(byKind["mutation"].optionalResult, 1);
    EXPECT_EQ(byKind["action"].optionalResult, 1);
    EXPECT_EQ(collectionArguments, 62);
    EXPECT_EQ(withCollections.size(), 33u);
    EXPECT_EQ(recordArrays, 5);
}

// The kind is the backend's, not the folder's.
TEST(FunctionList, FunctionsUnderQueriesFoldersKeepTheirOwnKind)
{
    std::map<std::string, std::string> notQueries;
    for (const auto &f : listedFunctions()) {
        const auto module = f.path.substr(0, f.path.find(':'));
        // For "wiki/queries:getWikiPage" the module is "wiki/queries" and the last piece
        // "queries". Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole
        // module is taken.
        const auto folder = module.substr(module.rfind('/') + 1);
        if (folder == "queries" && f.kind != "query")
            notQueries.emplace(f.path, f.kind);
    }
    // Checked before the lookups, which would insert a path that is missing.
    EXPECT_EQ(notQueries.size(), 8u);
    EXPECT_EQ(notQueries["wiki/queries:getWikiPage"], "action");
    EXPECT_EQ(notQueries["email/queries:getRecentEmails"], "action");
    EXPECT_EQ(notQueries["renderedToolData/queries:ensurePopulated"], "mutation");
    // These modules only end in "Queries", so the exact match above leaves them out and they are
    // looked up singly. listedFunction throws if a path is gone.
    EXPECT_EQ(listedFunction("calendar/calendarQueries:listUserCalendars").kind, "action");
    EXPECT_EQ(listedFunction("mailbox/sessionQueries:setAgentDraftRead").kind, "mutation");
}

TEST(FunctionList, MethodNamesFollowTheRuleOnTrickyPaths)
{
    const struct {
        const char *path;
        const char *method;
    } cases[] = {
        {"agentContacts/contacts:getA2AToolModes", "agentcontactsContactsGetA2AToolModes"},
        {"sessions_v2/actions:createZuzerovSession", "sessionsV2ActionsCreateZuzerovSession"},
        {"sessions_v2/actions:sendMessage", "sessionsV2ActionsSendMessage"},
        {"integrations/mcp/mcpActions:discoverMCPOAuth", "integrationsMcpMcpactionsDiscoverMCPOAuth"},
        {"pushTokens:register", "pushtokensRegister"},
        {"lib/auth:isAdmin", "libAuthIsAdmin"},
        {"notifications/localApproval:shouldDeliver", "notificationsLocalapprovalShouldDeliver"},
        {"auth/nativeSignInFlags:getNativeSignInFlags", "authNativesigninflagsGetNativeSignInFlags"},
        {"routineConfigs/teams/installable/install:installInstallableRoutine",
         "routineconfigsTeamsInstallableInstallInstallInstallableRoutine"},
        // The rule, not a name the folder does not give.
        {"sessions/createZuzerovSession:createZuzerovSession", "sessionsCreatezuzerovsessionCreateZuzerovSession"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Checks the rule by itself first, then that the generator reached the same name. Capitals
        // inside a module piece are lost (mcpActions gives Mcpactions), while those in the
        // function name stay (getA2AToolModes gives GetA2AToolModes).
        EXPECT_EQ(methodNameFor(c.path), c.method);
        const GeneratedFunctionInfo *info = findGeneratedFunction(c.path);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->method, c.method);
    }
}

TEST(FunctionList, GeneratedCallsMatchTheListOneForOne)
{
    const auto &generated = generatedFunctions();
    const auto &listed = listedFunctions();
    // Fatal on purpose: the loop uses one index for both lists, which also makes their order part
    // of what is checked.
    ASSERT_EQ(generated.size(), listed.size());
    std::set<std::string_view> methods;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const auto &g = generated[i];
        const auto &l = listed[i];
        SCOPED_TRACE(l.path);
        EXPECT_EQ(g.path, l.path);
        EXPECT_EQ(g.kind, l.kind);
        EXPECT_EQ(g.method, methodNameFor(l.path));
        // The rule can map different paths to one name: "a/b:c" and "a_b:c" would both become aBC.
        // insert reports such a repeat through second.
        EXPECT_TRUE(methods.insert(g.method).second) << "method name used twice";
        EXPECT_EQ(g.result, l.result.value_or(""));
        ASSERT_EQ(g.arguments.size(), l.arguments.size());
        for (std::size_t a = 0; a < l.arguments.size(); ++a) {
            EXPECT_EQ(g.arguments[a].name, l.arguments[a].name);
            EXPECT_EQ(g.arguments[a].optional, l.arguments[a].optional);
            EXPECT_EQ(g.arguments[a].secret, l.arguments[a].secret);
            // The generated table keeps the "?" in the type text, whereas the list has moved it
            // into the optional flag, so it is put back for the comparison.
            EXPECT_EQ(std::string(g.arguments[a].type), l.arguments[a].type + (l.arguments[a].optional ? "?" : ""));
        }
    }
}

// Credentials travel as arguments of a few functions; each must be marked so
// that no error leaving a call repeats it.
TEST(FunctionList, CredentialArgumentsAreMarkedSecret)
{
    // Takes the name by value because it lowers the case in place: sessionToken becomes
    // sessiontoken, which contains "token".
    auto isCredential = [](std::string name) {
        for (auto &c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        // Compared as a whole word, so a name that merely contains it, such as zipCode, isn't
        // taken for a credential.
        if (name == "code")
            return true;
        for (const char *word : {"token", "secret", "header", "nonce", "password"}) {
            if (name.find(word) != std::string::npos)
                return true;
        }
        return false;
    };
    std::set<std::string> secret;
    for (const auto &f : listedFunctions()) {
        for (const auto &a : f.arguments) {
            SCOPED_TRACE(f.path + " " + a.name);
            // Works both ways: an unmarked credential fails, and so does a mark on an argument
            // whose name doesn't look like one.
            EXPECT_EQ(a.secret, isCredential(a.name));
            if (a.secret)
                secret.insert(f.path + "." + a.name);
        }
    }
    // The loop above can't notice an argument that has vanished from the list, so these are asked
    // for by name.
    for (const char *expected :
         {"pushTokens:register.token", "pushTokens:unregister.token", "presence:disconnect.sessionToken",
          "content/file:getFileByIdAndSecret.secret", "skills/files:readMySkillFile.secret",
          "integrations/mcp/mcpActions:addServer.headers", "integrations/mcp/mcpActions:updateServer.headers",
          "integrations/whatsapp/accounts:verifyPhone.code"})
        EXPECT_TRUE(secret.contains(expected)) << expected;
}
