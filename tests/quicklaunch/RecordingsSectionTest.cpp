// The launcher's recordings section as data: which stored recordings it
// lists, in which order, and how each row reads.
#include "quicklaunch/model/QuickLaunchRecordingsSection.h"

#include <gtest/gtest.h>

#include <limits>

namespace zelm::quicklaunch::test {
namespace {

namespace section = QuickLaunchRecordingsSection;
using RowState = section::RowState;

// A fixed moment stands in for the current time, so every age in these tests is counted from it
// and never from the computer's clock.
const QDateTime sectionNow(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC);

// Builds a recording created minutesAgo before sectionNow, so a smaller number means a newer
// recording. The status and the partial flag are set independently, which lets a case combine
// them, such as a partial recording whose status is still "recording".
QuickLaunchRecording stored(const char *id, const char *status, bool partial, int minutesAgo = 10)
{
    QuickLaunchRecording r;
    r.id = QString::fromLatin1(id);
    r.uploadStatus = QString::fromLatin1(status);
    r.isPartial = partial;
    r.createdAt = sectionNow.addSecs(-60LL * minutesAgo);
    // The half second shows that durations are cut and not rounded: 61.5 must read 1:01.
    r.durationSeconds = 61.5;
    return r;
}

// Reduces the rows to their ids, so one list comparison checks both which recordings are listed
// and in which order.
QStringList recordingIds(const std::vector<QuickLaunchRecording> &rows)
{
    QStringList out;
    for (const QuickLaunchRecording &r : rows)
        out << r.id;
    return out;
}

// Each case gives a store in its own order and the ids expected back. The partial flag outweighs
// the status: a partial recording comes first whether its status is "recording", "pending" or
// "failed", while one that is "recording" and not partial is left out. After the interrupted ones
// come uploading, pending and failed, and within a rank the newer goes first.
TEST(QuickLaunchRecordingsSectionTest, ListsAndOrdersTheRecordingsThatNeedTheUser)
{
    struct Case {
        const char *what;
        std::vector<QuickLaunchRecording> store;
        // The expected ids in order; an empty list also means that hasListedRecordings must say
        // false.
        QStringList listed;
    };
    // In the case with one of each, the ages run against the ranks: sorting by time alone would
    // give f, p, u, i, so the expected i, u, p, f can only come from the rank.
    const std::vector<Case> cases = {
        {"only the recording being captured: nothing", {stored("live", "recording", false)}, {}},
        {"interrupted while still 'recording' is listed", {stored("cut", "recording", true)}, {"cut"}},
        {"one of each: interrupted, uploading, pending, failed",
         {stored("f", "failed", false, 1), stored("p", "pending", false, 2), stored("u", "uploading", false, 3),
          stored("i", "pending", true, 4), stored("live", "recording", false, 0)},
         {"i", "u", "p", "f"}},
        {"two interrupted then a newer failed one: interrupted first, newer first",
         {stored("failed", "failed", false, 1), stored("old", "pending", true, 30), stored("new", "failed", true, 5)},
         {"new", "old", "failed"}},
        {"same rank and same time keep the store's order",
         {stored("a", "pending", false, 7), stored("b", "pending", false, 7), stored("c", "pending", false, 7)},
         {"a", "b", "c"}},
        {"same rank: the later creation first whatever the store's order",
         {stored("older", "failed", false, 9), stored("newer", "failed", false, 2)},
         {"newer", "older"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(recordingIds(section::sortedRecordings(c.store)), c.listed);
        EXPECT_EQ(section::hasListedRecordings(c.store), !c.listed.isEmpty());
    }
}

// The subtitle is the duration, a bullet and a detail. An error or a reason with text serves as
// the detail; where it is absent or empty, the recording's age takes its place. Interrupted rows
// carry a tilde before the duration.
TEST(QuickLaunchRecordingsSectionTest, EachStateHasItsIconTitleAndSubtitle)
{
    struct Case {
        const char *what;
        QuickLaunchRecording recording;
        RowState state;
        QString icon;
        QString title;
        QString subtitle;
    };
    // Takes the recording by value, so a temporary from stored can be filled in and handed on. A
    // nullopt means the text is absent and QString() that it is present but empty; both have to
    // lead to the age.
    auto with = [](QuickLaunchRecording r, std::optional<QString> reason, std::optional<QString> error) {
        r.partialReason = std::move(reason);
        r.errorMessage = std::move(error);
        return r;
    };
    const std::vector<Case> cases = {
        {"interrupted with a reason", with(stored("i", "pending", true), QStringLiteral("Power cut"), std::nullopt),
         RowState::Interrupted, "alert-02", "Recording Interrupted", QStringLiteral("~1:01 \u2022 Power cut")},
        {"interrupted, failed with an error: the error wins",
         with(stored("i", "failed", true), QStringLiteral("Power cut"), QStringLiteral("Upload was interrupted")),
         RowState::Interrupted, "alert-02", "Recording Interrupted",
         QStringLiteral("~1:01 \u2022 Upload was interrupted")},
        {"interrupted, empty reason, pending: how long ago",
         with(stored("i", "pending", true, 10), QString(), std::nullopt), RowState::Interrupted, "alert-02",
         "Recording Interrupted", QStringLiteral("~1:01 \u2022 10 min. ago")},
        {"pending", stored("p", "pending", false, 120), RowState::Pending, "audio-wave-01", "Voice Memo",
         QStringLiteral("1:01 \u2022 2 hr. ago")},
        {"uploading", stored("u", "uploading", false, 0), RowState::Uploading, "circle-arrow-up-02",
         "Uploading Voice Memo", QStringLiteral("1:01 \u2022 0 sec. ago")},
        {"failed with its error", with(stored("f", "failed", false), std::nullopt, QStringLiteral("Network lost")),
         RowState::Failed, "alert-circle", "Upload Failed", QStringLiteral("1:01 \u2022 Network lost")},
        {"failed with an empty error: how long ago", with(stored("f", "failed", false, 3 * 1440), std::nullopt, QString()),
         RowState::Failed, "alert-circle", "Upload Failed", QStringLiteral("1:01 \u2022 3 days ago")},
        {"a reason of several lines stays on one",
         with(stored("i", "pending", true), QStringLiteral("Saved\nafter a crash"), std::nullopt), RowState::Interrupted,
         "alert-02", "Recording Interrupted", QStringLiteral("~1:01 \u2022 Saved after a crash")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Icon and title depend on the state alone, so it is worked out once; the subtitle is made
        // from the recording itself and the given time.
        const RowState state = section::rowState(c.recording);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(section::icon(state), c.icon);
        EXPECT_EQ(section::title(state), c.title);
        EXPECT_EQ(section::subtitle(c.recording, sectionNow), c.subtitle);
    }
}

// Durations are cut to whole seconds and minutes run on past 59, so 3600 seconds read 60:00.
// Negative, infinite and NaN lengths all read 0:00, and the tilde stays even then.
TEST(QuickLaunchRecordingsSectionTest, DurationsAndRelativeTimes)
{
    const std::vector<std::tuple<double, bool, QString>> durations = {
        {59.999, false, "0:59"},
        {60.0, false, "1:00"},
        {3600.0, false, "60:00"},
        {61.5, true, "~1:01"},
        {0, false, "0:00"},
        {-5, false, "0:00"},
        {std::numeric_limits<double>::quiet_NaN(), true, "~0:00"},
        {std::numeric_limits<double>::infinity(), false, "0:00"},
    };
    for (const auto &[seconds, approximate, text] : durations)
        EXPECT_EQ(section::formatDuration(seconds, approximate), text) << seconds;

    // Ages are cut to whole units: 3599 seconds are 59 minutes, not an hour, and 8 days are one
    // week.
    const std::vector<std::pair<qint64, QString>> times = {
        {0, "0 sec. ago"},       {59, "59 sec. ago"},    {60, "1 min. ago"},  {3599, "59 min. ago"},
        {3600, "1 hr. ago"},     {86400, "1 day ago"},   {2 * 86400, "2 days ago"},
        {8 * 86400, "1 wk. ago"}, {40 * 86400, "1 mo. ago"}, {800LL * 86400, "2 yr. ago"}, {-300, "in 5 min."},
    };
    // The seconds are subtracted, so -300 lands five minutes after sectionNow and has to read as a
    // time to come.
    for (const auto &[secondsAgo, text] : times)
        EXPECT_EQ(section::relativeTime(sectionNow.addSecs(-secondsAgo), sectionNow), text) << secondsAgo;
}

} // namespace
} // namespace zelm::quicklaunch::test
