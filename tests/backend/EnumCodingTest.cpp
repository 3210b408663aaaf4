/*
 * Checks that the generated enumerations translate exactly between their C++ cases and the strings
 * used on the wire. The first tests take single enumerations whose case names, spelling or order
 * could mislead, and use fromRawValue, rawValue and the encoders on them directly. The last walks
 * generatedTypes() and drives every enumeration listed there through its roundTrip function with
 * AnyCodable input, so an enumeration added to that list is covered without a change here.
 */
#include "backend/api/AgentContactsContactsGetA2atoolModesResultRequestInformationFromAssistantContact.h"
#include "backend/api/ApiTypes.h"
#include "backend/api/BillingRoutineEntitlementsGetRoutineEntitlementUsageResultStockRoutines.h"
#include "backend/api/DesktopVersionCheckCheckVersionOs.h"
#include "backend/api/IntegrationsIntegrationSettingsGetSlackMentionPrivacyResult.h"
#include "backend/api/IntegrationsMcpMcpListServersResultItemOauthStatus.h"
#include "backend/api/IntegrationsMcpMcpListServersResultItemTypedSlug.h"
#include "backend/api/NativeToolsDevicesDeregisterRetirementPlatform.h"
#include "backend/api/NativeToolsDevicesHeartbeatPlatform.h"
#include "backend/api/SharingIndexSetGeneralAccessResourceType.h"
#include "backend/api/SquaresSquaresListSquareMcpServersResultItemOauthStatus.h"
#include "backend/api/UsersUsersUpdatePreferencesNimbetEmailSignatureMode.h"
#include "backend/api/AgentContactsInviteToZelmInviteToZelmPlatform.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <type_traits>
#include <utility>

using namespace zelm::api;
using zelm::AnyCodable;
using zelm::coding::DecodingError;
using zelm::coding::fromRawValue;

TEST(StringEnums, ConstructionFromRawValuesIsExact)
{
    using A2A = AgentContactsContactsGetA2atoolModesResultRequestInformationFromAssistantContact;
    // The lookup compares the whole string: a different letter case or an underscore in place of
    // the hyphen gives nullopt, not an exception and not a near match.
    EXPECT_EQ(fromRawValue<A2A>("read-only"), A2A::readOnly);
    EXPECT_EQ(fromRawValue<A2A>("Read-only"), std::nullopt);
    EXPECT_EQ(fromRawValue<A2A>("read_only"), std::nullopt);

    using Stock = BillingRoutineEntitlementsGetRoutineEntitlementUsageResultStockRoutines;
    EXPECT_EQ(fromRawValue<Stock>("weekly-only"), Stock::weeklyOnly);
    EXPECT_EQ(fromRawValue<Stock>("weekly_only"), std::nullopt);

    using Mode = UsersUsersUpdatePreferencesNimbetEmailSignatureMode;
    // The C++ case is all lower case while the wire value has a capital F. The lookup goes by the
    // wire value, so the spelling of the case name itself is not found.
    EXPECT_EQ(fromRawValue<Mode>("htmlFooter"), Mode::htmlfooter);
    EXPECT_EQ(fromRawValue<Mode>("htmlfooter"), std::nullopt);
    EXPECT_EQ(rawValue(Mode::htmlfooter), "htmlFooter");

    EXPECT_EQ(fromRawValue<SharingIndexSetGeneralAccessResourceType>("editorDocuments"),
              SharingIndexSetGeneralAccessResourceType::editordocuments);
    EXPECT_EQ(zelm::coding::encodeJson(SharingIndexSetGeneralAccessResourceType::editordocuments), "\"editorDocuments\"");
    EXPECT_EQ(fromRawValue<IntegrationsMcpMcpListServersResultItemTypedSlug>("x"),
              IntegrationsMcpMcpListServersResultItemTypedSlug::x);
}

TEST(StringEnums, KeywordAndMacroNamedCasesKeepTheirWireValues)
{
    // public is a C++ keyword and linux can be a predefined macro with GCC and Clang, so these
    // cases carry a trailing underscore, which must not reach the wire.
    EXPECT_EQ(rawValue(IntegrationsIntegrationSettingsGetSlackMentionPrivacyResult::public_), "public");
    EXPECT_EQ(fromRawValue<DesktopVersionCheckCheckVersionOs>("linux"), DesktopVersionCheckCheckVersionOs::linux_);
    EXPECT_EQ(zelm::coding::encodeArgument(DesktopVersionCheckCheckVersionOs::linux_), "\"linux\"");
}

TEST(StringEnums, SameStringsStayDistinctTypesWithTheirOwnOrder)
{
    // Being distinct types, the two platforms cannot be mixed up without a compile error, although
    // both know "macos".
    static_assert(!std::is_same_v<NativeToolsDevicesHeartbeatPlatform, NativeToolsDevicesDeregisterRetirementPlatform>);
    EXPECT_EQ(fromRawValue<NativeToolsDevicesHeartbeatPlatform>("macos"), NativeToolsDevicesHeartbeatPlatform::macos);
    EXPECT_EQ(fromRawValue<NativeToolsDevicesDeregisterRetirementPlatform>("macos"),
              NativeToolsDevicesDeregisterRetirementPlatform::macos);
    // The same case sits at position 0 in one enumeration and 2 in the other, so casting through
    // int would change its meaning; convert through the raw value instead.
    EXPECT_EQ(static_cast<int>(IntegrationsMcpMcpListServersResultItemOauthStatus::pending), 0);
    EXPECT_EQ(static_cast<int>(SquaresSquaresListSquareMcpServersResultItemOauthStatus::pending), 2);
}

TEST(StringEnums, ArgumentEncodingIsTheQuotedRawValue)
{
    // Every case as a function argument: its wire value in quotes, whatever
    // the case is called in code ("mobile_web" is twelve characters with them).
    using Platform = AgentContactsInviteToZelmInviteToZelmPlatform;
    using Traits = zelm::coding::EnumTraits<Platform>;
    const std::pair<Platform, const char *> cases[] = {
        {Platform::web, "\"web\""},         {Platform::mobileWeb, "\"mobile_web\""}, {Platform::desktop, "\"desktop\""},
        {Platform::ios, "\"ios\""},         {Platform::unknown, "\"unknown\""},
    };
    // Keeps the table complete: a case added to the enumeration fails here until it is listed
    // above.
    ASSERT_EQ(std::size(cases), Traits::rawValues.size());
    for (const auto &[value, quoted] : cases)
        EXPECT_EQ(zelm::coding::encodeArgument(value), quoted);
    EXPECT_EQ(zelm::coding::encodeArgument(Platform::mobileWeb).size(), 12u);
}

TEST(StringEnums, EveryCaseOfEveryEnumerationRoundTripsAndNothingElseDecodes)
{
    std::size_t cases = 0;
    for (const auto &t : generatedTypes()) {
        if (!t.isEnum)
            continue;
        // For an enumeration the members are its raw values. roundTrip returns JSON text, hence
        // the quotes around the expected string.
        for (std::string_view raw : t.members) {
            ++cases;
            EXPECT_EQ(t.roundTrip(AnyCodable(std::string(raw))), "\"" + std::string(raw) + "\"") << t.name;
        }
        // The invalid inputs are derived from the first raw value, so each enumeration needs at
        // least one, and that value with an underscore appended must not be a case of its own.
        const std::string first(t.members.front());
        std::string upper = first;
        // The cast matters because std::toupper is undefined for negative char values.
        upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
        struct Bad {
            AnyCodable value;
            DecodingError::Kind kind;
        };
        // For a first value "web" these are "web_", "Web", the empty string, a number and null.
        // Unknown strings count as corrupted data, a wrong JSON kind as a type mismatch, and null
        // as a missing value.
        const Bad bad[] = {
            {AnyCodable(first + "_"), DecodingError::Kind::DataCorrupted},
            {AnyCodable(upper), DecodingError::Kind::DataCorrupted},
            {AnyCodable(std::string()), DecodingError::Kind::DataCorrupted},
            {AnyCodable(1L), DecodingError::Kind::TypeMismatch},
            {AnyCodable::null, DecodingError::Kind::ValueNotFound},
        };
        for (const auto &b : bad) {
            // If the first character has no other upper-case form, upper equals a valid raw value
            // and would rightly decode. Only that entry is skipped; the other four still run.
            if (b.value.string() && *b.value.string() == upper && upper == first)
                continue; // raw values without a letter to change
            try {
                (void)t.roundTrip(b.value);
                ADD_FAILURE() << t.name << " accepted " << b.value.toJson();
            } catch (const DecodingError &e) {
                EXPECT_EQ(e.kind(), b.kind) << t.name << " " << b.value.toJson();
                if (b.kind == DecodingError::Kind::DataCorrupted) {
                    // An unknown string must name the enumeration in its description, so a
                    // decoding failure can be traced to its type. The other two kinds are checked
                    // by kind alone.
                    EXPECT_NE(e.description().find(std::string(t.name)), std::string::npos);
                }
            }
        }
    }
    // Without this lower bound the test would also pass if generatedTypes() listed no
    // enumerations, since the loops would then check nothing.
    EXPECT_GT(cases, 72u);
}
