/*
 * Holds the table behind generatedTypes() against two outside references: the JSON schema at
 * ZELM_API_SCHEMA and a text list of type names. The schema test compares type names first, then
 * looks each type up and compares its members, so order counts in both steps. The list test asks
 * just whether each name can be found.
 */
#include "backend/api/ApiTypes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

using zelm::AnyCodable;
using zelm::api::generatedTypes;

namespace {

AnyCodable schema()
{
    std::ifstream in(ZELM_API_SCHEMA);
    std::stringstream text;
    text << in.rdbuf();
    return AnyCodable::fromJson(text.str());
}

// Keeps list order and duplicates, since the caller compares whole vectors. The value must be an
// array whose entries each have a string "name"; the pointers are not checked.
std::vector<std::string> names(const AnyCodable &list)
{
    std::vector<std::string> out;
    for (const auto &t : *list.array())
        out.push_back(*t.find("name")->string());
    return out;
}

} // namespace

// The generated code and the checked-in schema must not drift apart, and the
// schema must still describe every type the backend calls name.
TEST(GeneratedTypes, MatchTheSchemaOneForOne)
{
    const AnyCodable s = schema();
    const auto enums = names(*s.find("enums"));
    const auto records = names(*s.find("records"));
    EXPECT_EQ(enums.size(), 72u);
    EXPECT_EQ(records.size(), 119u);

    std::vector<std::string> generatedEnums, generatedRecords;
    // Splitting by isEnum keeps the order within each kind, so enums and records may be
    // interleaved in the table.
    for (const auto &t : generatedTypes())
        (t.isEnum ? generatedEnums : generatedRecords).emplace_back(t.name);
    EXPECT_EQ(generatedEnums, enums);
    EXPECT_EQ(generatedRecords, records);

    // Members and their order.
    for (const auto &list : {s.find("enums"), s.find("records")}) {
        for (const auto &t : *list->array()) {
            const auto *info = zelm::api::findGeneratedType(*t.find("name")->string());
            ASSERT_NE(info, nullptr);
            std::vector<std::string> expected;
            // An enum entry lists "cases" and a record "fields". Each member is itself an array,
            // compared by element 1 for an enum and element 0 for a record.
            const AnyCodable *members = t.find("cases") ? t.find("cases") : t.find("fields");
            for (const auto &m : *members->array())
                expected.push_back(*(*m.array())[info->isEnum ? 1 : 0].string());
            EXPECT_EQ(std::vector<std::string>(info->members.begin(), info->members.end()), expected) << info->name;
        }
    }
}

TEST(GeneratedTypes, CoverEveryTypeTheBackendCallsName)
{
    std::ifstream in(std::string(ZELM_TEST_DATA_DIR) + "/referenced_types.txt");
    ASSERT_TRUE(in) << "missing referenced_types.txt";
    std::set<std::string> missing;
    std::string line;
    std::size_t count = 0;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        // Counted after the blank-line check, so the lower bound below refers to names and a
        // nearly empty list cannot pass.
        ++count;
        if (!zelm::api::findGeneratedType(line))
            missing.insert(line);
    }
    EXPECT_GT(count, 100u);
    // The message is evaluated only when the check fails, so begin() is not dereferenced on an
    // empty set.
    EXPECT_TRUE(missing.empty()) << "first missing: " << *missing.begin();
}
