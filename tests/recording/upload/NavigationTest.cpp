// Opening the channel of the recording stopped last, once it is uploaded.

#include "UploadFixture.h"

#include <chrono>

namespace zelm::test {

using namespace std::chrono_literals;
namespace {

const QString recordingUuid = QStringLiteral("0b5d1e59-3c2a-4f7e-9a61-8c3d2e1f0a4b");
const QString otherUuid = QStringLiteral("7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d");
const QByteArray channelAnswer = R"({"channelId":"9F1C2B3A-4D5E-4F60-8A7B-1C2D3E4F5A6B"})";
const QString channel = QStringLiteral("9f1c2b3a-4d5e-4f60-8a7b-1c2d3e4f5a6b");

class NavigationTest : public UploadFixture {
protected:
    void SetUp() override
    {
        UploadFixture::SetUp();
        audio->addLookup(recordingUuid);
        audio->addLookup(otherUuid);
        notifications.addObserver(QStringLiteral("recordingChannelReady"), nullptr,
                                  [this](const Notification &n) { posted.push_back(n.userInfo); });
    }

    std::vector<QVariantMap> posted;
};

TEST_F(NavigationTest, AnUploadedRecordingOpensItsChannelOnceTheServiceNamesIt)
{
    navigation->begin(QStringLiteral("LOCAL-1"));
    navigation->uploaded(QStringLiteral("LOCAL-1"), recordingUuid.toUpper());
    // No channel yet: polls every 0.5 s.
    ASSERT_TRUE(runUntil([&] { return audio->lookups(recordingUuid).size() >= 3; }, 5s));
    EXPECT_TRUE(posted.empty());
    audio->lookupAnswers[recordingUuid] = channelAnswer;
    ASSERT_TRUE(runUntil([&] { return !posted.empty(); }, 5s));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], (QVariantMap{{QStringLiteral("channelId"), channel}}));
    const auto asked = audio->lookups(recordingUuid).size();
    passTime(3s);
    EXPECT_EQ(audio->lookups(recordingUuid).size(), asked);
    EXPECT_FALSE(navigation->isPending(QStringLiteral("LOCAL-1")));
}

TEST_F(NavigationTest, PollingGivesUpAfterThirtySeconds)
{
    audio->lookupAnswers[recordingUuid] = R"({"channelId":"not-a-uuid"})";
    navigation->begin(QStringLiteral("LOCAL-1"));
    navigation->uploaded(QStringLiteral("LOCAL-1"), recordingUuid);
    // One look-up at once, then one per 0.5 s until the 30 s are up. A slow
    // loopback answer costs virtual time here, so bound the count loosely and
    // check instead that polling still runs late and then stops for good.
    passTime(25s);
    const auto at25 = audio->lookups(recordingUuid).size();
    passTime(4s);
    EXPECT_GT(audio->lookups(recordingUuid).size(), at25);
    passTime(11s);
    const auto asked = audio->lookups(recordingUuid).size();
    EXPECT_GE(asked, 20u);
    EXPECT_LE(asked, 61u);
    passTime(20s);
    EXPECT_EQ(audio->lookups(recordingUuid).size(), asked);
    EXPECT_TRUE(posted.empty());
}

TEST_F(NavigationTest, NavigatingWhilePollingPostsNothing)
{
    navigation->begin(QStringLiteral("LOCAL-1"));
    navigation->uploaded(QStringLiteral("LOCAL-1"), recordingUuid);
    ASSERT_TRUE(runUntil([&] { return audio->lookups(recordingUuid).size() == 1; }, 2s));
    navigation->didNavigate();
    audio->lookupAnswers[recordingUuid] = channelAnswer;
    passTime(5s);
    EXPECT_TRUE(posted.empty());
    EXPECT_LE(audio->lookups(recordingUuid).size(), 2u);
}

TEST_F(NavigationTest, AnAnswerArrivingAfterANavigationIsNotPosted)
{
    audio->lookupAnswers[recordingUuid] = channelAnswer;
    audio->then(AudioStandIn::Endpoint::Lookup, AudioStandIn::Behaviour::stall());
    navigation->begin(QStringLiteral("LOCAL-1"));
    navigation->uploaded(QStringLiteral("LOCAL-1"), recordingUuid);
    // The first look-up hangs to its 5 s time-out; the user moves on meanwhile.
    ASSERT_TRUE(settle([&] { return audio->lookups(recordingUuid).size() == 1; }));
    navigation->didNavigate();
    passTime(10s);
    EXPECT_TRUE(posted.empty());
}

TEST_F(NavigationTest, OnlyTheRecordingStoppedLastNavigates)
{
    audio->lookupAnswers[recordingUuid] = channelAnswer;
    audio->lookupAnswers[otherUuid] = R"({"channelId":"11111111-2222-4333-8444-555555555555"})";
    navigation->begin(QStringLiteral("LOCAL-1"));
    navigation->begin(QStringLiteral("LOCAL-2"));
    navigation->uploaded(QStringLiteral("LOCAL-1"), recordingUuid);
    navigation->uploaded(QStringLiteral("LOCAL-2"), otherUuid);
    ASSERT_TRUE(runUntil([&] { return !posted.empty(); }, 3s));
    passTime(2s);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].value(QStringLiteral("channelId")).toString(), "11111111-2222-4333-8444-555555555555");
    EXPECT_TRUE(audio->lookups(recordingUuid).empty());

    // An upload never stopped here (resumed from the queue) does not navigate.
    navigation->uploaded(QStringLiteral("LOCAL-3"), recordingUuid);
    passTime(2s);
    EXPECT_TRUE(audio->lookups(recordingUuid).empty());
}

TEST_F(NavigationTest, AFailedLookUpEndsPollingQuietly)
{
    audio->then(AudioStandIn::Endpoint::Lookup, AudioStandIn::Behaviour::fail(500));
    audio->lookupAnswers[recordingUuid] = channelAnswer;
    navigation->begin(QStringLiteral("LOCAL-1"));
    navigation->uploaded(QStringLiteral("LOCAL-1"), recordingUuid);
    passTime(5s);
    EXPECT_EQ(audio->lookups(recordingUuid).size(), 1u);
    EXPECT_TRUE(posted.empty());

    // A service id that is no UUID: the look-up refuses it, nothing is sent.
    navigation->begin(QStringLiteral("LOCAL-2"));
    navigation->uploaded(QStringLiteral("LOCAL-2"), QStringLiteral("../save"));
    passTime(2s);
    EXPECT_EQ(audio->requestCount(), 1u);
    EXPECT_TRUE(posted.empty());
}

} // namespace
} // namespace zelm::test
