/*
 * Feeds literal values to the widget-free functions behind the recordings menu and compares the
 * results. Anchor text goes through number parsing and then into a rectangle cut to the view.
 * Durations, statuses and playback positions become display text, and an upload queue becomes the
 * filtered and sorted list of entries. The tests share only a small anchor builder and can run in
 * any order.
 */
#include "desktop/recordingmenu/RecordingMenuModel.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zelm::desktop {
namespace {

using recording::LocalRecording;
using Status = LocalRecording::UploadStatus;

TEST(RecordingMenuAnchor, NumbersParseAsCStrtodOverTheWholeText)
{
    struct Case {
        const char *text;
        std::optional<double> expected;
    };
    // Two rules go beyond plain strtod: a leading blank is refused rather than skipped, and
    // trailing characters refuse the whole text, so "12px" gives nothing instead of 12.
    const Case cases[] = {
        {"12", 12},      {"12.5", 12.5},       {"-3", -3},      {"1e2", 100},   {"0", 0},
        {"", std::nullopt}, {" 12", std::nullopt}, {"\t1", std::nullopt}, {"12px", std::nullopt},
        {"12 ", std::nullopt}, {"1,5", std::nullopt}, {"abc", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto got = parseAnchorNumber(QString::fromUtf8(c.text));
        EXPECT_EQ(got, c.expected) << c.text;
    }
    // inf and nan parse; the rectangle refuses them.
    EXPECT_TRUE(parseAnchorNumber(QStringLiteral("inf")).has_value());
    EXPECT_TRUE(parseAnchorNumber(QStringLiteral("nan")).has_value());
}

// Values stay text, as the menu receives them, so a test can pass "inf" or "nan" through the real
// parsing.
QHash<QString, QString> anchor(const char *x, const char *y, const char *w, const char *h)
{
    QHash<QString, QString> a;
    a.insert(QStringLiteral("x"), QString::fromLatin1(x));
    a.insert(QStringLiteral("y"), QString::fromLatin1(y));
    a.insert(QStringLiteral("width"), QString::fromLatin1(w));
    a.insert(QStringLiteral("height"), QString::fromLatin1(h));
    return a;
}

TEST(RecordingMenuAnchor, RectangleIsCutToTheViewAndBadValuesAreRefused)
{
    const QSizeF view(400, 300);
    // Top 20 plus height 40 puts the bottom edge at 60, the y that the menu opens at.
    const auto r = anchorRect(anchor("10", "20", "30", "40"), view);
    ASSERT_TRUE(r);
    // The menu opens at the bottom-left corner.
    EXPECT_EQ(r->bottomLeft(), QPointF(10, 60));

    // Horizontally 390 to 420 is cut at the view's 400, leaving width 10. Vertically -10 to 30 is
    // cut at 0, leaving height 30.
    const auto cut = anchorRect(anchor("390", "-10", "30", "40"), view);
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, QRectF(390, 0, 10, 30));

    EXPECT_FALSE(anchorRect(anchor("inf", "0", "1", "1"), view));
    EXPECT_FALSE(anchorRect(anchor("0", "nan", "1", "1"), view));
    EXPECT_FALSE(anchorRect(anchor("0", "0", "0", "1"), view));
    EXPECT_FALSE(anchorRect(anchor("0", "0", "1", "-2"), view));
    EXPECT_FALSE(anchorRect(anchor("500", "0", "10", "10"), view)); // wholly outside
    // All four keys are required; an absent height is refused, not taken as zero.
    QHash<QString, QString> missing = anchor("1", "1", "1", "1");
    missing.remove(QStringLiteral("height"));
    EXPECT_FALSE(anchorRect(missing, view));
}

TEST(RecordingMenuText, DurationsSwitchToHoursAtOneHour)
{
    EXPECT_EQ(recordingDurationText(3'600'000), QStringLiteral("1:00:00"));
    // One millisecond short of the hour must floor to 3599 seconds; rounding would show an hour
    // too early.
    EXPECT_EQ(recordingDurationText(3'599'999), QStringLiteral("59:59"));
    EXPECT_EQ(recordingDurationText(-5000), QStringLiteral("0:00"));
    EXPECT_EQ(recordingDurationText(65'400), QStringLiteral("1:05"));
    // 7384 seconds are 2 hours, 3 minutes and 4 seconds; minutes get a leading zero only once
    // hours are shown.
    EXPECT_EQ(recordingDurationText(7'384'000), QStringLiteral("2:03:04"));
    EXPECT_EQ(recordingDurationText(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("0:00"));
}

TEST(RecordingMenuText, SubtitleCarriesPartialMarkAndStatus)
{
    LocalRecording r;
    r.durationMs = 62'000;
    struct Case {
        Status status;
        bool partial;
        const char *subtitle;
    };
    // The partial mark adds the tilde in every row that has it, but replaces the status text only
    // for Pending and Recording. A failed upload keeps its own text, since that is what the user
    // must act on.
    const Case cases[] = {
        {Status::Pending, false, "1:02 \u00b7 Awaiting upload"},
        {Status::Pending, true, "~1:02 \u00b7 Interrupted recording"},
        {Status::Recording, true, "~1:02 \u00b7 Interrupted recording"},
        {Status::Failed, false, "1:02 \u00b7 Upload failed"},
        {Status::Failed, true, "~1:02 \u00b7 Upload failed"},
        {Status::Uploading, false, "1:02 \u00b7 Uploading"},
    };
    for (const Case &c : cases) {
        r.uploadStatus = c.status;
        r.isPartial = c.partial;
        EXPECT_EQ(recordingSubtitle(r), QString::fromUtf8(c.subtitle));
    }
}

TEST(RecordingMenuText, PlaybackTimeTruncatesToWholeSeconds)
{
    EXPECT_EQ(playbackTimeText(61.2, 125.7), QStringLiteral("1:01 / 2:05"));
    EXPECT_EQ(playbackTimeText(0, 0), QStringLiteral("0:00 / 0:00"));
    // Minutes run on past 59 here: 3725 seconds read 62:05, where recordingDurationText would
    // switch to hours.
    EXPECT_EQ(playbackTimeText(3725, 3725), QStringLiteral("62:05 / 62:05"));
}

TEST(RecordingMenuList, KeepsAwaitingRecordingsNewestFirstAndStable)
{
    const WallTime t0 = WallTime(std::chrono::seconds(1'700'000'000));
    auto make = [&](const char *id, int offset, Status status, bool partial = false) {
        LocalRecording r;
        r.id = QString::fromLatin1(id);
        r.createdAt = t0 + std::chrono::seconds(offset);
        r.uploadStatus = status;
        r.isPartial = partial;
        return r;
    };
    // "live" is Recording without the partial mark, so it is dropped, while "crashed" has the mark
    // and stays. The rest sort by offset 40, 30, 20, 20, 0, and the two equal times keep their
    // queue order.
    const QList<LocalRecording> queue = {
        make("old", 0, Status::Pending),
        make("live", 50, Status::Recording),
        make("crashed", 40, Status::Recording, true),
        make("tieA", 20, Status::Failed),
        make("tieB", 20, Status::Uploading),
        make("new", 30, Status::Pending),
    };
    QStringList ids;
    for (const auto &r : menuRecordings(queue))
        ids << r.id;
    EXPECT_EQ(ids, (QStringList{QStringLiteral("crashed"), QStringLiteral("new"), QStringLiteral("tieA"),
                                QStringLiteral("tieB"), QStringLiteral("old")}));
}

} // namespace
} // namespace zelm::desktop
