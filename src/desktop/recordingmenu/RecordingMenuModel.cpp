/*
 * Supplies the recovery menu with its data: it turns the page's anchor strings into a rectangle
 * and the recording queue into ordered entries with a title, subtitle and times. parseAnchorNumber
 * feeds anchorRect, which gives up on the first bad value, while recordingSubtitle is assembled
 * from the duration and status helpers. Apart from one cached locale the functions share no state
 * and depend on their arguments, plus the local time zone for titles. Non-finite, negative or huge
 * times are brought into range before any cast to an integer.
 */
#include "desktop/recordingmenu/RecordingMenuModel.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace zelm::desktop {

using recording::LocalRecording;

namespace {

locale_t cLocale()
{
    // Built on first use and kept for the life of the process, so "." is the decimal point
    // whatever locale the process has set.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

bool startsWithSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\v')
        || c == QLatin1Char('\f') || c == QLatin1Char('\r');
}

} // namespace

std::optional<double> parseAnchorNumber(const QString &text)
{
    // strtod skips leading white space by itself, so the end check below would let " 12" through;
    // it has to be refused here.
    if (text.isEmpty() || startsWithSpace(text.front()))
        return std::nullopt;
    // Anything outside ASCII cannot be part of a C-locale number.
    for (QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0x7f)
            return std::nullopt;
    }
    const QByteArray bytes = text.toLatin1();
    char *end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale());
    // The whole text must be consumed: "12px" stops at "p" and is refused rather than read as 12.
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

std::optional<QRectF> anchorRect(const QHash<QString, QString> &anchor, const QSizeF &viewSize)
{
    double v[4];
    const char *keys[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const auto parsed = parseAnchorNumber(anchor.value(QString::fromLatin1(keys[i])));
        if (!parsed || !std::isfinite(*parsed))
            return std::nullopt;
        v[i] = *parsed;
    }
    if (!(v[2] > 0) || !(v[3] > 0))
        return std::nullopt;
    // For example, x = -10 and width = 50 in a view 300 wide leave a left edge of 0 and a width of
    // 40.
    const QRectF cut = QRectF(v[0], v[1], v[2], v[3]).intersected(QRectF(QPointF(0, 0), viewSize));
    if (cut.isEmpty())
        return std::nullopt;
    return cut;
}

QList<LocalRecording> menuRecordings(const QList<LocalRecording> &queue)
{
    QList<LocalRecording> out;
    for (const LocalRecording &r : queue) {
        if (r.isPartial || r.uploadStatus != LocalRecording::UploadStatus::Recording)
            out.append(r);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const LocalRecording &a, const LocalRecording &b) { return a.createdAt > b.createdAt; });
    return out;
}

QString recordingDurationText(double durationMs)
{
    // NaN and infinities count as 0, and the cap of 1e15 below keeps the cast to long long in
    // range.
    const double ms = std::isfinite(durationMs) ? std::max(durationMs, 0.0) : 0.0;
    // Whole seconds, as a positional duration shows them.
    const auto total = static_cast<long long>(std::floor(std::min(ms, 1e15) / 1000.0));
    const long long seconds = total % 60;
    // 3,725,000 ms is 3725 whole seconds and gives "1:02:05"; 59,999 ms is cut, not rounded, to
    // "0:59".
    if (ms >= 3'600'000.0) {
        return QStringLiteral("%1:%2:%3")
            .arg(total / 3600)
            .arg((total / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(total / 60).arg(seconds, 2, 10, QLatin1Char('0'));
}

QString recordingStatusText(const LocalRecording &recording)
{
    switch (recording.uploadStatus) {
    case LocalRecording::UploadStatus::Uploading:
        return QStringLiteral("Uploading");
    case LocalRecording::UploadStatus::Failed:
        return QStringLiteral("Upload failed");
    // Neither state has a text of its own; the partial flag decides below, so a partial recording
    // still marked Recording reads as interrupted.
    case LocalRecording::UploadStatus::Recording:
    case LocalRecording::UploadStatus::Pending:
        break;
    }
    return recording.isPartial ? QStringLiteral("Interrupted recording") : QStringLiteral("Awaiting upload");
}

QString recordingSubtitle(const LocalRecording &recording)
{
    // A partial, pending recording of 65,000 ms gives "~1:05 · Interrupted recording".
    return (recording.isPartial ? QStringLiteral("~") : QString()) + recordingDurationText(recording.durationMs)
        + QStringLiteral(" \u00b7 ") + recordingStatusText(recording);
}

QString recordingTitle(const LocalRecording &recording, const QLocale &locale)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(recording.createdAt.time_since_epoch());
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms.count()).toLocalTime();
    return locale.toString(when.date(), QLocale::ShortFormat) + QStringLiteral(", ")
        + locale.toString(when.time(), QLocale::ShortFormat);
}

QString playbackTimeText(double currentSeconds, double durationSeconds)
{
    // Cuts to whole seconds, so 75.9 shows as 1:15; NaN, infinite and negative values show as
    // 0:00.
    const auto whole = [](double s) {
        return std::isfinite(s) && s > 0 ? static_cast<long long>(std::min(s, 1e12)) : 0LL;
    };
    const long long c = whole(currentSeconds);
    const long long d = whole(durationSeconds);
    return QStringLiteral("%1:%2 / %3:%4")
        .arg(c / 60)
        .arg(c % 60, 2, 10, QLatin1Char('0'))
        .arg(d / 60)
        .arg(d % 60, 2, 10, QLatin1Char('0'));
}

} // namespace zelm::desktop
