// The channel the updater follows after a launch, from what the build
// carries and what the last launches stored.
#include "core/UserDefaults.h"
#include "updates/DesktopUpdateAccess.h"
#include "updates/UpdateChannel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelm::updates {
namespace {

// One launch: what the build carries and what was stored before, then the expected outcome. An
// empty optional means that the build has no channel or that the key is absent, which is not the
// same as a stored false.
struct ReconcileCase {
    const char *name;
    std::optional<QString> embedded;
    std::optional<QString> installed;
    std::optional<bool> hasSet;
    QString storedChannel;
    UpdateChannel expected;
    // None: "hasSetUpdateChannel" is left as it was.
    std::optional<bool> hasSetAfter;
};

std::optional<QString> text(const char *value)
{
    return QString::fromLatin1(value);
}

class Reconciliation : public ::testing::TestWithParam<ReconcileCase> {};

// Most rows follow one pattern. When the embedded channel differs from the stored distribution,
// the embedded one wins, as with internal over stable. When they agree, the stored channel is kept
// if the flag is set, as with a user's stable on a nightly build, and replaced if it is not.
TEST_P(Reconciliation, FollowsTheTable)
{
    const ReconcileCase &c = GetParam();
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    defaults.set(UpdateChannel::defaultsKey, c.storedChannel);
    // Absent values are not written at all, so initialize() meets a missing key as on a first
    // launch.
    if (c.installed)
        defaults.set(UpdateChannel::installedDistributionKey, *c.installed);
    if (c.hasSet)
        defaults.set(UpdateChannel::hasSetKey, *c.hasSet);

    const UpdateChannel result = UpdateChannel::initialize(defaults, c.embedded);

    EXPECT_EQ(result.rawValue(), c.expected.rawValue());
    // The result is written back, which also replaces unreadable text: a stored "NIGHTLY" ends up
    // as the raw value of stable.
    EXPECT_EQ(defaults.stringValue(UpdateChannel::defaultsKey), result.rawValue());
    // An empty hasSetAfter falls back to the starting state. For "noKeyNoHistory" both are empty,
    // so the key must still be absent.
    EXPECT_EQ(defaults.boolValue(UpdateChannel::hasSetKey), c.hasSetAfter ? c.hasSetAfter : c.hasSet);
    // Each launch records the build's distribution for the next one to compare with. It passes
    // through named(), so the row with "Beta" expects a channel's raw value and not that text.
    EXPECT_EQ(defaults.stringValue(UpdateChannel::installedDistributionKey),
              UpdateChannel::named(c.embedded).rawValue());
}

// The eight rows: embedded channel, stored installed distribution, whether a
// channel was set, the stored channel; the result and the flag afterwards.
INSTANTIATE_TEST_SUITE_P(
    EightRows, Reconciliation,
    ::testing::Values(
        ReconcileCase{"internalOverStable", text("internal"), text("stable"), true, "nightly",
                      UpdateChannel::internalBeta, true},
        ReconcileCase{"internalAgainNotSet", text("internal"), text("internal"), false, "stable",
                      UpdateChannel::internalBeta, true},
        ReconcileCase{"internalAgainSet", text("internal"), text("internal"), true, "nightly", UpdateChannel::nightly,
                      true},
        ReconcileCase{"stableOverInternal", text("stable"), text("internal"), true, "internal", UpdateChannel::stable,
                      true},
        ReconcileCase{"nightlyFirstLaunch", text("nightly"), std::nullopt, std::nullopt, "stable",
                      UpdateChannel::nightly, true},
        ReconcileCase{"nightlyAfterUserChoseStable", text("nightly"), text("nightly"), true, "stable",
                      UpdateChannel::stable, true},
        ReconcileCase{"noKeyAfterInternal", std::nullopt, text("internal"), false, "internal", UpdateChannel::stable,
                      true},
        ReconcileCase{"noKeyNoHistory", std::nullopt, std::nullopt, std::nullopt, "nightly", UpdateChannel::nightly,
                      std::nullopt},
        // Beyond the eight: an unknown embedded text is stable, an unknown
        // stored one reads as stable.
        ReconcileCase{"unknownEmbeddedOverInternal", text("Beta"), text("internal"), true, "nightly",
                      UpdateChannel::stable, true},
        ReconcileCase{"unknownStored", std::nullopt, text("stable"), true, "NIGHTLY", UpdateChannel::stable, true}),
    [](const ::testing::TestParamInfo<ReconcileCase> &info) { return std::string(info.param.name); });

TEST(Reconciliation, ANightlyBuildKeepsTheUsersLaterChoice)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    // The first launch adopts nightly, sets the flag and records the distribution. The later
    // launches depend on all three.
    EXPECT_EQ(UpdateChannel::initialize(defaults, text("nightly")), UpdateChannel::nightly);
    // Writing the channel key alone is enough to stand for a user's choice, because the flag is
    // already set.
    defaults.set(UpdateChannel::defaultsKey, QStringLiteral("stable"));
    // Repeated because every launch rewrites the stored state; the choice must not slip back to
    // nightly on a later one.
    for (int launch = 0; launch < 3; ++launch)
        EXPECT_EQ(UpdateChannel::initialize(defaults, text("nightly")), UpdateChannel::stable);
}

TEST(UpdateChannelValues, RawValuesLabelsAndFeeds)
{
    // The stored text is "internal" although the constant is called internalBeta, and the parser
    // takes exact raw values only, so neither the constant's name nor a capitalised "Stable" is
    // read.
    EXPECT_EQ(UpdateChannel(UpdateChannel::internalBeta).rawValue(), QStringLiteral("internal"));
    EXPECT_FALSE(UpdateChannel::fromRawValue(QStringLiteral("Stable")));
    EXPECT_FALSE(UpdateChannel::fromRawValue(QStringLiteral("internalBeta")));
    EXPECT_EQ(UpdateChannel(UpdateChannel::nightly).label(), QStringLiteral("Nightly"));
    // One base address ends in a slash and the other does not; both must give a single slash
    // before "desktop". Stable has no folder of its own, unlike nightly.
    EXPECT_EQ(UpdateChannel(UpdateChannel::nightly).feedUrl(QUrl(QStringLiteral("https://updates.example/"))),
              QUrl(QStringLiteral("https://updates.example/desktop/nightly/appcast.xml")));
    EXPECT_EQ(UpdateChannel(UpdateChannel::stable).feedUrl(QUrl(QStringLiteral("https://updates.example"))),
              QUrl(QStringLiteral("https://updates.example/desktop/appcast.xml")));
}

TEST(UpdateChannelValues, VisibleChannels)
{
    using V = std::vector<UpdateChannel>;
    EXPECT_EQ(UpdateChannel::visibleChannels(false, UpdateChannel::stable), (V{UpdateChannel::stable, UpdateChannel::nightly}));
    // Without access the internal channel is still listed while it is the current one, so the
    // selection has an entry to show. With access it is listed whatever the current channel is.
    EXPECT_EQ(UpdateChannel::visibleChannels(false, UpdateChannel::internalBeta),
              (V{UpdateChannel::stable, UpdateChannel::nightly, UpdateChannel::internalBeta}));
    EXPECT_EQ(UpdateChannel::visibleChannels(true, UpdateChannel::nightly),
              (V{UpdateChannel::stable, UpdateChannel::nightly, UpdateChannel::internalBeta}));
}

TEST(DesktopUpdateAccessTest, OnlyATrueFlagGivesAccess)
{
    // Access needs the boolean true at the full path. A null or missing level, another flag and
    // the string "true" all count as no access.
    const std::vector<std::pair<const char *, bool>> cases{
        {"null", false},
        {"{}", false},
        {R"({"authFlags": null})", false},
        {R"({"authFlags": {"betaFeatures": null}})", false},
        {R"({"authFlags": {"betaFeatures": {"other": true}}})", false},
        {R"({"authFlags": {"betaFeatures": {"desktop_internal_updates": false}}})", false},
        {R"({"authFlags": {"betaFeatures": {"desktop_internal_updates": "true"}}})", false},
        {R"({"authFlags": {"betaFeatures": {"desktop_internal_updates": true}}, "name": "x"})", true},
    };
    for (const auto &[json, expected] : cases) {
        // The text is wrapped in an array so that a bare null can be parsed too, since a JSON
        // document in Qt holds an array or an object at the top; element 0 is then the value under
        // test.
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + json + "]");
        EXPECT_EQ(DesktopUpdateAccess::hasInternalAccess(document.array().at(0)), expected) << json;
    }
}

} // namespace
} // namespace zelm::updates
