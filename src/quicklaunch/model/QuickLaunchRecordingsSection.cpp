/*
 * Decides which entries of the local recording queue become rows, in what order, and with what
 * icon, title and subtitle. isListed is the gate that sorting, the presence check and
 * opensRecovery all pass through. rank and rowState both test isPartial before uploadStatus, so an
 * interrupted entry counts as interrupted whatever its status says. No state is kept and no clock
 * is read here: the caller passes `now`.
 */
#include "quicklaunch/model/QuickLaunchRecordingsSection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zelm::quicklaunch::QuickLaunchRecordingsSection {

namespace {

bool statusIs(const QuickLaunchRecording &r, const char *status) { return r.uploadStatus == QLatin1String(status); }

} // namespace

bool isListed(const QuickLaunchRecording &recording)
{
    // An interrupted entry stays listed even if its status still reads "recording"; without
    // isPartial that status means the capture is running.
    return recording.isPartial || !statusIs(recording, "recording");
}

int rank(const QuickLaunchRecording &recording)
{
    if (recording.isPartial)
        return 0;
    if (statusIs(recording, "uploading"))
        return 1;
    if (statusIs(recording, "pending"))
        return 2;
    // "failed" and unknown statuses share the last rank, in step with rowState's fallback.
    return 3;
}

std::vector<QuickLaunchRecording> sortedRecordings(const std::vector<QuickLaunchRecording> &storeOrder)
{
    std::vector<QuickLaunchRecording> out;
    std::copy_if(storeOrder.begin(), storeOrder.end(), std::back_inserter(out), isListed);
    // rank and creation time decide; entries equal in both keep their store order because the sort
    // is stable.
    std::stable_sort(out.begin(), out.end(), [](const QuickLaunchRecording &a, const QuickLaunchRecording &b) {
        const int ra = rank(a);
        const int rb = rank(b);
        if (ra != rb)
            return ra < rb;
        return a.createdAt > b.createdAt;
    });
    return out;
}

bool hasListedRecordings(const std::vector<QuickLaunchRecording> &storeOrder)
{
    return std::any_of(storeOrder.begin(), storeOrder.end(), isListed);
}

RowState rowState(const QuickLaunchRecording &recording)
{
    if (recording.isPartial)
        return RowState::Interrupted;
    if (statusIs(recording, "uploading"))
        return RowState::Uploading;
    if (statusIs(recording, "pending"))
        return RowState::Pending;
    // Failed, or a status this version does not know: offered again.
    return RowState::Failed;
}

bool opensRecovery(const QuickLaunchRecording &recording)
{
    // isListed has to be asked too: rowState alone maps a capture still running to Failed, which
    // would open recovery for it.
    return isListed(recording) && rowState(recording) != RowState::Uploading;
}

QString icon(RowState state)
{
    switch (state) {
    case RowState::Interrupted: return QStringLiteral("alert-02");
    case RowState::Pending: return QStringLiteral("audio-wave-01");
    case RowState::Uploading: return QStringLiteral("circle-arrow-up-02");
    case RowState::Failed: break;
    }
    return QStringLiteral("alert-circle");
}

QString title(RowState state)
{
    switch (state) {
    case RowState::Interrupted: return QStringLiteral("Recording Interrupted");
    case RowState::Pending: return QStringLiteral("Voice Memo");
    case RowState::Uploading: return QStringLiteral("Uploading Voice Memo");
    case RowState::Failed: break;
    }
    return QStringLiteral("Upload Failed");
}

QString subtitle(const QuickLaunchRecording &recording, const QDateTime &now)
{
    QString detail;
    // The stored error counts only while the status is exactly "failed", so one left over on a
    // pending entry is not shown. It also goes before the interruption's reason.
    if (statusIs(recording, "failed") && recording.errorMessage && !recording.errorMessage->isEmpty())
        detail = *recording.errorMessage;
    else if (recording.isPartial && recording.partialReason && !recording.partialReason->isEmpty())
        detail = *recording.partialReason;
    else
        detail = relativeTime(recording.createdAt, now);
    // One line: a stored text's line breaks would split the row.
    detail.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return formatDuration(recording.durationSeconds, recording.isPartial) + QStringLiteral(" \u2022 ") + detail;
}

QString formatDuration(double seconds, bool approximate)
{
    // Not a number, negative or beyond any recording: shown as no time.
    constexpr double longest = double(std::numeric_limits<std::int32_t>::max());
    // The range is checked before the cast because converting an out-of-range double to an integer
    // is undefined. The fraction is cut off: 3725.8 gives 3725, shown as "62:05".
    const std::int64_t whole = std::isfinite(seconds) && seconds > 0 && seconds < longest ? std::int64_t(seconds) : 0;
    const QString text = QString::asprintf("%lld:%02lld", static_cast<long long>(whole / 60),
                                           static_cast<long long>(whole % 60));
    return approximate ? QStringLiteral("~") + text : text;
}

QString relativeTime(const QDateTime &from, const QDateTime &now)
{
    if (!from.isValid() || !now.isValid())
        return QString();
    const qint64 delta = now.toSecsSinceEpoch() - from.toSecsSinceEpoch();
    const bool past = delta >= 0;
    // The size is taken without its sign; `past` alone chooses between "ago" and "in".
    const qint64 s = past ? delta : -delta;
    struct Unit {
        qint64 seconds;
        const char *one;
        const char *many;
    };
    // Ordered from largest to smallest, since the loop stops at the first unit that fits. Months
    // are 30 days and years 365, so 360 days reads "12 mo. ago".
    static constexpr Unit units[] = {
        {365LL * 86400, "yr.", "yr."}, {30LL * 86400, "mo.", "mo."}, {7LL * 86400, "wk.", "wk."},
        {86400, "day", "days"},        {3600, "hr.", "hr."},          {60, "min.", "min."},
    };
    qint64 count = s;
    const char *name = "sec.";
    for (const Unit &u : units)
        if (s >= u.seconds) {
            // Division rounds down: 5400 seconds gives 5400 / 3600 = 1, "1 hr. ago". Below 60
            // seconds no unit fits and the count stays in seconds.
            count = s / u.seconds;
            name = count == 1 ? u.one : u.many;
            break;
        }
    const QString amount = QStringLiteral("%1 %2").arg(count).arg(QLatin1String(name));
    return past ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
}

} // namespace zelm::quicklaunch::QuickLaunchRecordingsSection
