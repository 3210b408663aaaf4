// The episode queue and its stored form: time zones, binding, the cap, the
// JSON written under the defaults key and what does not load.
#include "core/UserDefaults.h"
#include "engagement/NativeEngagementAnalytics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace zelm::test {
namespace {

using telemetry::NativeEngagementActivationReason;
using telemetry::NativeForegroundEpisode;
using telemetry::NativeForegroundEpisodeQueue;
using telemetry::NativeForegroundEpisodeStore;
using namespace std::chrono_literals;

// 2026-01-15T12:00:00Z, in winter on both hemispheres' northern zones used here.
const WallTime januaryNoon = WallTime(std::chrono::seconds(1'768'478'400));

// A queue without a user opens no episodes, so tests that are not about binding start from here.
NativeForegroundEpisodeQueue boundQueue(const QString &user = QStringLiteral("user-1"))
{
    NativeForegroundEpisodeQueue queue;
    queue.bindAuthenticatedUser(user);
    return queue;
}

// An episode stores both the offset in force at its start and the zone's name.
TEST(EngagementQueue, OffsetsAreWholeMinutesTruncatedTowardZeroWithTheZoneName)
{
    struct Case {
        QByteArray zone;
        int minutes;
    };
    // The offsets hold for January: 5 * 60 + 45 = 345 for Kathmandu and -(3 * 60 + 30) = -210 for
    // St. John's. Zones with daylight saving would give other numbers in July, so the date and the
    // table belong together.
    const Case cases[] = {
        {"Asia/Kathmandu", 345},    // +5:45
        {"America/St_Johns", -210}, // -3:30 in January
        {"UTC", 0},
        {"Pacific/Chatham", 825},   // +13:45 in the southern summer
        {"America/Los_Angeles", -480},
    };
    for (const Case &c : cases) {
        NativeForegroundEpisodeQueue queue = boundQueue();
        const auto episode = queue.begin(NativeEngagementActivationReason::WarmResume, QStringLiteral("e"), januaryNoon,
                                         QTimeZone(c.zone));
        ASSERT_TRUE(episode) << c.zone.constData();
        EXPECT_EQ(episode->timezoneOffsetMinutes, c.minutes) << c.zone.constData();
        EXPECT_EQ(episode->timeZoneIdentifier, QString::fromLatin1(c.zone));
    }
    // A zone with seconds in its offset (an offset-from-UTC zone of -3:30:30)
    // loses the seconds, not a minute.
    NativeForegroundEpisodeQueue queue = boundQueue();
    // The offset is -12630 seconds, which is -210.5 minutes. Truncation toward zero gives -210,
    // where rounding down would give -211.
    const auto odd = queue.begin(NativeEngagementActivationReason::WarmResume, QStringLiteral("e"), januaryNoon,
                                 QTimeZone(-(3 * 3600 + 30 * 60 + 30)));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->timezoneOffsetMinutes, -210);
}

// Follows one queue through its owners: nobody, then ada, then grace.
TEST(EngagementQueue, BeginNeedsAUserAndBindingAnotherUserDiscardsTheQueue)
{
    NativeForegroundEpisodeQueue queue;
    // Planted by hand to show that a refused begin does more than return nothing: it also closes
    // the episode that was open.
    queue.currentEpisodeId = QStringLiteral("stale");
    EXPECT_FALSE(queue.begin(NativeEngagementActivationReason::ColdForeground, QStringLiteral("a"), januaryNoon,
                             QTimeZone::utc()));
    EXPECT_FALSE(queue.currentEpisodeId) << "no user: no episode is open";
    EXPECT_TRUE(queue.pendingEpisodes.empty());

    queue.bindAuthenticatedUser(QStringLiteral("ada"));
    queue.begin(NativeEngagementActivationReason::ColdForeground, QStringLiteral("a"), januaryNoon, QTimeZone::utc());
    // A second begin without an end in between is allowed. The new episode becomes the current one
    // and the first stays pending.
    queue.begin(NativeEngagementActivationReason::WarmResume, QStringLiteral("b"), januaryNoon + 5s, QTimeZone::utc());
    EXPECT_EQ(queue.currentEpisodeId, QStringLiteral("b"));

    // Binding is repeated for the same user in practice, so it must not cost the queued episodes.
    queue.bindAuthenticatedUser(QStringLiteral("ada"));
    EXPECT_EQ(queue.pendingEpisodes.size(), 2u) << "the same user keeps the queue";
    // Removal goes by id, not by position, and leaves the other episode in place.
    queue.markPersisted(QStringLiteral("a"));
    ASSERT_EQ(queue.pendingEpisodes.size(), 1u);
    EXPECT_EQ(queue.pendingEpisodes[0].id, QStringLiteral("b"));

    // Episodes belong to the user who was bound when they began; kept any longer, ada's would be
    // reported as grace's.
    queue.bindAuthenticatedUser(QStringLiteral("grace"));
    EXPECT_TRUE(queue.pendingEpisodes.empty());
    EXPECT_FALSE(queue.currentEpisodeId);
    EXPECT_EQ(queue.authenticatedUserId, QStringLiteral("grace"));
}

// The queue is bounded from the old end, so a long time without a backend costs the oldest
// episodes.
TEST(EngagementQueue, OnlyTheNewestEpisodesAreKeptPastTheCap)
{
    NativeForegroundEpisodeQueue queue = boundQueue();
    const std::size_t cap = NativeForegroundEpisodeQueue::maxPendingEpisodes;
    // Ids run from 0 to cap + 4. Five are too many, so 0 to 4 are dropped and "5" becomes the
    // front.
    for (std::size_t i = 0; i < cap + 5; ++i)
        queue.begin(NativeEngagementActivationReason::WarmResume, QString::number(i), januaryNoon, QTimeZone::utc());
    ASSERT_EQ(queue.pendingEpisodes.size(), cap);
    EXPECT_EQ(queue.pendingEpisodes.front().id, QStringLiteral("5"));
    EXPECT_EQ(queue.pendingEpisodes.back().id, QString::number(cap + 4));
    // Trimming does not touch the open episode, which is the newest.
    EXPECT_EQ(queue.currentEpisodeId, QString::number(cap + 4));
}

// Gives each test a defaults file of its own in a temporary directory.
class EpisodeStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
    }
    // Writes the bytes under the key as they are, past the encoder, so a test can plant forms that
    // save would not produce.
    void storeJson(const QByteArray &json) { ASSERT_TRUE(defaults->set(NativeForegroundEpisodeStore::key, json)); }

    // Declared before defaults and therefore destroyed after it, so the directory outlives the
    // object that uses a file in it.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
};

TEST_F(EpisodeStoreTest, TheStoredFormIsThePlatformsJsonAndSurvivesARelaunch)
{
    NativeForegroundEpisodeQueue queue = boundQueue(QStringLiteral("ada"));
    // The extra 250 ms check that fractions are stored. Counted from 2001 the start is
    // 1768478400.25 - 978307200 = 790171200.25 seconds.
    queue.begin(NativeEngagementActivationReason::ColdForeground, QStringLiteral("first"), januaryNoon + 250ms,
                QTimeZone("Asia/Kathmandu"));
    queue.begin(NativeEngagementActivationReason::WarmResume, QStringLiteral("second"), januaryNoon + 60s,
                QTimeZone::utc());
    NativeForegroundEpisodeStore(*defaults).save(queue);

    // What another reader of the defaults file sees.
    UserDefaults reopened(defaults->filePath());
    const auto data = reopened.dataValue(NativeForegroundEpisodeStore::key);
    ASSERT_TRUE(data);
    const QJsonObject root = QJsonDocument::fromJson(*data).object();
    // QJsonObject gives its keys sorted, so the lists compare without regard to the order of
    // writing. Comparing the whole list also shows that no current episode is stored.
    EXPECT_EQ(root.keys(), (QStringList{"authenticatedUserId", "pendingEpisodes"}));
    EXPECT_EQ(root[QStringLiteral("authenticatedUserId")], QStringLiteral("ada"));
    const QJsonArray episodes = root[QStringLiteral("pendingEpisodes")].toArray();
    ASSERT_EQ(episodes.size(), 2);
    const QJsonObject first = episodes[0].toObject();
    EXPECT_EQ(first.keys(), (QStringList{"activatedAt", "id", "reason", "timeZoneIdentifier", "timezoneOffsetMinutes"}));
    EXPECT_EQ(first[QStringLiteral("id")], QStringLiteral("first"));
    // The reasons are stored as these words, which a later launch has to recognise; changing one
    // makes queues already on disk unreadable.
    EXPECT_EQ(first[QStringLiteral("reason")], QStringLiteral("cold_foreground"));
    // Seconds since 2001-01-01T00:00:00Z, with the fraction.
    EXPECT_DOUBLE_EQ(first[QStringLiteral("activatedAt")].toDouble(), 1'768'478'400.25 - 978'307'200.0);
    EXPECT_EQ(first[QStringLiteral("timezoneOffsetMinutes")], 345);
    EXPECT_EQ(first[QStringLiteral("timeZoneIdentifier")], QStringLiteral("Asia/Kathmandu"));
    EXPECT_EQ(episodes[1][QStringLiteral("reason")], QStringLiteral("warm_resume"));

    // Loaded through the reopened defaults, so the values come from the file and not from the
    // memory of the first object.
    const NativeForegroundEpisodeQueue loaded = NativeForegroundEpisodeStore(reopened).load();
    ASSERT_EQ(loaded.pendingEpisodes.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const NativeForegroundEpisode &a = loaded.pendingEpisodes[i];
        const NativeForegroundEpisode &b = queue.pendingEpisodes[i];
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.reason, b.reason);
        // A double of seconds keeps well under a microsecond at this range.
        EXPECT_LT(std::chrono::abs(a.activatedAt - b.activatedAt), 1us);
        EXPECT_EQ(a.timezoneOffsetMinutes, b.timezoneOffsetMinutes);
        EXPECT_EQ(a.timeZoneIdentifier, b.timeZoneIdentifier);
    }
    EXPECT_EQ(loaded.authenticatedUserId, QStringLiteral("ada"));
    // An episode that was open when the app ended is still pending as a report, but the next
    // launch starts with none open.
    EXPECT_FALSE(loaded.currentEpisodeId) << "the open episode is never stored";

    // Nothing pending: the value goes.
    queue.markPersisted(QStringLiteral("first"));
    queue.markPersisted(QStringLiteral("second"));
    // The queue still has its user, yet it is saved as no value at all: having no pending episodes
    // is what decides.
    NativeForegroundEpisodeStore(*defaults).save(queue);
    EXPECT_FALSE(defaults->contains(NativeForegroundEpisodeStore::key));
    // A missing value is a normal start and loads as an empty queue; only a value that cannot be
    // read throws.
    EXPECT_TRUE(NativeForegroundEpisodeStore(*defaults).load().pendingEpisodes.empty());
}

// Separates values that load with less than they hold from values that are rejected as a whole.
TEST_F(EpisodeStoreTest, StoredValuesThatDoNotLoad)
{
    // Valid on its own, so the two cases built from it differ only in the envelope around it.
    const QByteArray episode =
        R"({"id":"e1","reason":"warm_resume","activatedAt":789000000.5,"timezoneOffsetMinutes":60,"timeZoneIdentifier":"Europe/Paris"})";
    struct Case {
        const char *name;
        QByteArray json;
        bool throws;
        std::size_t pending;
    };
    // One bad episode fails the whole load; it is not skipped. A missing user is the milder case:
    // it does not throw, but the episode is dropped because nobody owns it. An offset of 1.5 is
    // rejected and not cut to 1.
    const Case cases[] = {
        {"well formed", R"({"authenticatedUserId":"ada","pendingEpisodes":[)" + episode + "]}", false, 1},
        {"no user keeps no episodes", R"({"pendingEpisodes":[)" + episode + "]}", false, 0},
        {"not JSON", "{pendingEpisodes", true, 0},
        {"no pendingEpisodes", R"({"authenticatedUserId":"ada"})", true, 0},
        {"episode without a zone",
         R"({"authenticatedUserId":"ada","pendingEpisodes":[{"id":"e1","reason":"warm_resume","activatedAt":1,"timezoneOffsetMinutes":0}]})",
         true, 0},
        {"unknown reason",
         R"({"authenticatedUserId":"ada","pendingEpisodes":[{"id":"e1","reason":"hot","activatedAt":1,"timezoneOffsetMinutes":0,"timeZoneIdentifier":"UTC"}]})",
         true, 0},
        {"date as text",
         R"({"authenticatedUserId":"ada","pendingEpisodes":[{"id":"e1","reason":"warm_resume","activatedAt":"2026","timezoneOffsetMinutes":0,"timeZoneIdentifier":"UTC"}]})",
         true, 0},
        {"fractional offset",
         R"({"authenticatedUserId":"ada","pendingEpisodes":[{"id":"e1","reason":"warm_resume","activatedAt":1,"timezoneOffsetMinutes":1.5,"timeZoneIdentifier":"UTC"}]})",
         true, 0},
    };
    for (const Case &c : cases) {
        storeJson(c.json);
        if (c.throws) {
            // The caller can handle bad JSON, missing fields and wrong types alike by catching
            // std::runtime_error.
            EXPECT_THROW(NativeForegroundEpisodeStore(*defaults).load(), std::runtime_error) << c.name;
            continue;
        }
        const NativeForegroundEpisodeQueue queue = NativeForegroundEpisodeStore(*defaults).load();
        EXPECT_EQ(queue.pendingEpisodes.size(), c.pending) << c.name;
    }

    // A value of another kind under the key does not load either.
    ASSERT_TRUE(defaults->set(NativeForegroundEpisodeStore::key, QStringLiteral("text")));
    EXPECT_THROW(NativeForegroundEpisodeStore(*defaults).load(), std::runtime_error);
}

// The cap has to hold for loaded queues too, not just for those grown through begin.
TEST_F(EpisodeStoreTest, AnOversizedStoredQueueLoadsItsNewestEpisodes)
{
    NativeForegroundEpisodeQueue big = boundQueue();
    // The episodes are pushed straight into the vector, because begin would trim the queue on the
    // way.
    for (int i = 0; i < 250; ++i) {
        NativeForegroundEpisode e;
        e.id = QString::number(i);
        e.activatedAt = januaryNoon;
        e.timeZoneIdentifier = QStringLiteral("UTC");
        big.pendingEpisodes.push_back(e);
    }
    storeJson(NativeForegroundEpisodeStore::encode(big));
    const NativeForegroundEpisodeQueue loaded = NativeForegroundEpisodeStore(*defaults).load();
    ASSERT_EQ(loaded.pendingEpisodes.size(), NativeForegroundEpisodeQueue::maxPendingEpisodes);
    // Of the ids 0 to 249 the last 200 remain, so the front is 250 - 200 = 50.
    EXPECT_EQ(loaded.pendingEpisodes.front().id, QStringLiteral("50"));
    EXPECT_EQ(loaded.pendingEpisodes.back().id, QStringLiteral("249"));
}

} // namespace
} // namespace zelm::test
