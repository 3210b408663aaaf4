/*
 * Checks what makes two account scopes the same and how a scope travels as JSON. Account, origin
 * and generation all take part in equality, and equal scopes must hash alike for both Qt and
 * standard containers. A scope that is encoded and decoded again must equal the original. Bad
 * input must throw a DecodingError that gives the kind of fault and the path of the field, so a
 * caller can tell a missing key from an unusable value.
 */
#include "telemetry/store/AccountScope.h"

#include "core/json/CodingError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>

using zelm::coding::DecodingError;
using zelm::store::AccountScope;

namespace {

AccountScope scope(const char *account, const char *origin, std::uint64_t generation)
{
    return AccountScope{QString::fromUtf8(account), QUrl(QString::fromUtf8(origin)), generation};
}

TEST(AccountScopeTest, EqualOnlyWhenAllThreeFieldsAre)
{
    const auto base = scope("acct-1", "https://app.zelm.ai", 3);
    struct Case {
        const char *name;
        AccountScope other;
        bool equal;
    };
    const Case cases[] = {
        {"same", scope("acct-1", "https://app.zelm.ai", 3), true},
        {"other account", scope("acct-2", "https://app.zelm.ai", 3), false},
        {"other origin", scope("acct-1", "https://staging.zelm.ai", 3), false},
        {"other generation", scope("acct-1", "https://app.zelm.ai", 4), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base == c.other, c.equal);
        if (c.equal) {
            // Both calls use the same seed, because qHash results can only be compared under one
            // seed.
            EXPECT_EQ(qHash(base, 7), qHash(c.other, 7));
            EXPECT_EQ(std::hash<AccountScope>()(base), std::hash<AccountScope>()(c.other));
        }
    }
    std::unordered_set<AccountScope> set;
    for (const auto &c : cases)
        set.insert(c.other);
    // The "same" entry and the three that differ in one field make four distinct keys, so a change
    // of any single field keeps scopes apart in the set.
    EXPECT_EQ(set.size(), 4u);
}

TEST(AccountScopeTest, EncodesTheThreeKeysAndDecodesBack)
{
    const auto original = scope("acct-1", "https://app.zelm.ai", 42);
    // Compared as text, so the key order and the escaped slashes are part of what is fixed here,
    // not just the content.
    EXPECT_EQ(original.toJson(), R"({"accountID":"acct-1","origin":"https:\/\/app.zelm.ai","authGeneration":42})");
    EXPECT_EQ(AccountScope::fromJson(original.toJson()), original);

    // Decoding does not depend on key order, and it accepts generation 0 and an empty accountID.
    // An empty origin is refused, as the failure cases below show.
    const auto ordered = AccountScope::fromJson(R"({"authGeneration":0,"origin":"http://127.0.0.1:8080","accountID":""})");
    EXPECT_EQ(ordered, scope("", "http://127.0.0.1:8080", 0));

    // The largest signed 64-bit value, 9223372036854775807, has no exact double. A number that
    // passed through floating point would come back as 9223372036854775808 and fail the
    // comparison.
    const auto late = scope("acct-1", "https://app.zelm.ai", std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(AccountScope::fromJson(late.toJson()), late);
}

TEST(AccountScopeTest, DecodingFailsOnAMissingKeyOrAWrongType)
{
    struct Case {
        const char *json;
        DecodingError::Kind kind;
        const char *path;
    };
    // Four kinds are told apart: an absent key, an explicit null, a wrong type, and a right type
    // with an unusable value. So 1.5 is a type mismatch for the generation, while -1 is an integer
    // but corrupt data. The array fails at the top level, before any field is reached, and its
    // path is empty.
    const Case cases[] = {
        {R"({"origin":"https://a.example","authGeneration":1})", DecodingError::Kind::KeyNotFound, "accountID"},
        {R"({"accountID":"a","authGeneration":1})", DecodingError::Kind::KeyNotFound, "origin"},
        {R"({"accountID":"a","origin":"https://a.example"})", DecodingError::Kind::KeyNotFound, "authGeneration"},
        {R"({"accountID":7,"origin":"https://a.example","authGeneration":1})", DecodingError::Kind::TypeMismatch, "accountID"},
        {R"({"accountID":"a","origin":5,"authGeneration":1})", DecodingError::Kind::TypeMismatch, "origin"},
        {R"({"accountID":"a","origin":"https://a.example","authGeneration":"1"})", DecodingError::Kind::TypeMismatch, "authGeneration"},
        {R"({"accountID":"a","origin":"https://a.example","authGeneration":1.5})", DecodingError::Kind::TypeMismatch, "authGeneration"},
        {R"({"accountID":"a","origin":"https://a.example","authGeneration":-1})", DecodingError::Kind::DataCorrupted, "authGeneration"},
        {R"({"accountID":"a","origin":"","authGeneration":1})", DecodingError::Kind::DataCorrupted, "origin"},
        {R"({"accountID":null,"origin":"https://a.example","authGeneration":1})", DecodingError::Kind::ValueNotFound, "accountID"},
        {R"(["a","https://a.example",1])", DecodingError::Kind::TypeMismatch, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        try {
            AccountScope::fromJson(c.json);
            // Reached only when nothing was thrown. ADD_FAILURE does not end the test, so the
            // remaining cases still run.
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            EXPECT_EQ(zelm::coding::describePath(error.codingPath()), c.path);
        }
    }
}

} // namespace
