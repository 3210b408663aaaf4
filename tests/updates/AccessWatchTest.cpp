// Internal update access follows the live user record of the current run
// only: a new session or connection phase starts over at no access.
#include "core/json/AnyCodable.h"
#include "updates/InternalUpdateAccessWatch.h"

#include <gtest/gtest.h>

namespace zelm::updates {
namespace {

struct Asked {
    realtime::ValueHandler onValue;
    realtime::ErrorHandler onError;
};

AnyCodable user(const char *json)
{
    return AnyCodable::fromJson(json);
}

TEST(InternalAccessWatch, OnlyTheCurrentRunsResultsCount)
{
    std::vector<Asked> asked;
    InternalUpdateAccessWatch watch([&](realtime::ValueHandler onValue, realtime::ErrorHandler onError) {
        asked.push_back({std::move(onValue), std::move(onError)});
        return realtime::Subscription();
    });
    std::vector<bool> changes;
    QObject::connect(&watch, &InternalUpdateAccessWatch::hasInternalAccessChanged,
                     [&](bool access) { changes.push_back(access); });

    // Signed out: nothing asked.
    watch.restart(false);
    EXPECT_TRUE(asked.empty());

    watch.restart(true);
    ASSERT_EQ(asked.size(), 1u);
    asked[0].onValue(user(R"({"authFlags": {"betaFeatures": {"desktop_internal_updates": true}}})"));
    EXPECT_TRUE(watch.hasInternalAccess());
    asked[0].onValue(user(R"({"authFlags": {"betaFeatures": {}}})"));
    EXPECT_FALSE(watch.hasInternalAccess());
    asked[0].onValue(user(R"({"authFlags": {"betaFeatures": {"desktop_internal_updates": true}}})"));

    // The connection came back: off at once, on again only with a new result.
    watch.restart(true);
    EXPECT_FALSE(watch.hasInternalAccess());
    // A late result of the earlier run is not applied.
    EXPECT_FALSE(asked[0].onValue(user(R"({"authFlags": {"betaFeatures": {"desktop_internal_updates": true}}})")));
    EXPECT_FALSE(watch.hasInternalAccess());
    asked[1].onValue(user(R"({"authFlags": {"betaFeatures": {"desktop_internal_updates": true}}})"));
    EXPECT_TRUE(watch.hasInternalAccess());
    asked[1].onError(realtime::ClientError::server("gone"));
    EXPECT_FALSE(watch.hasInternalAccess());
    asked[1].onValue(user("null"));
    EXPECT_FALSE(watch.hasInternalAccess());
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false, true, false}));

    // Signed out: after sign-out nothing the old run delivers counts.
    watch.restart(false);
    EXPECT_FALSE(asked[1].onValue(user(R"({"authFlags": {"betaFeatures": {"desktop_internal_updates": true}}})")));
    EXPECT_FALSE(watch.hasInternalAccess());
}

} // namespace
} // namespace zelm::updates
