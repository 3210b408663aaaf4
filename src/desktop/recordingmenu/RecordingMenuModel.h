#pragma once

#include "recording/store/LocalRecording.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace zelm::desktop {

// One number of the page's anchor: C-locale strtod over the whole text;
// empty text or text starting with white space is refused. "inf" and "nan"
// parse here and are refused by anchorRect.
std::optional<double> parseAnchorNumber(const QString &text);

// The page's anchor ("x", "y", "width", "height", top-left origin) as a
// rectangle in a widget of `viewSize`, cut to the widget; none when a value
// is missing or malformed, not finite, a size is not positive, or nothing
// of it lies inside the widget.
std::optional<QRectF> anchorRect(const QHash<QString, QString> &anchor, const QSizeF &viewSize);

// Recordings the menu lists: partial ones, and every one not still being
// recorded; newest first, equal times in queue order.
QList<recording::LocalRecording> menuRecordings(const QList<recording::LocalRecording> &queue);

// "m:ss", or "h:mm:ss" from one hour on; negative durations count as 0.
QString recordingDurationText(double durationMs);
QString recordingStatusText(const recording::LocalRecording &recording);
// "~" for a partial recording, the duration, " · ", the status.
QString recordingSubtitle(const recording::LocalRecording &recording);
QString recordingTitle(const recording::LocalRecording &recording, const QLocale &locale = QLocale());
// The player's "m:ss / m:ss"; whole seconds, minutes unbounded.
QString playbackTimeText(double currentSeconds, double durationSeconds);

} // namespace zelm::desktop
