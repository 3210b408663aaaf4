#pragma once

#include "quicklaunch/model/QuickLaunchRecording.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace zelm::quicklaunch {

// The local recordings that still need the user: interrupted ones, and
// those waiting for, running or having failed their upload. What is listed,
// in which order, and how each row reads. The recording being captured
// right now is never listed.
namespace QuickLaunchRecordingsSection {

enum class RowState { Interrupted, Pending, Uploading, Failed };

bool isListed(const QuickLaunchRecording &recording);
// Interrupted first, then uploading, pending, failed.
int rank(const QuickLaunchRecording &recording);
// The listed ones of the store's entries (newest first), stable-sorted by
// rank, the later creation first within a rank.
std::vector<QuickLaunchRecording> sortedRecordings(const std::vector<QuickLaunchRecording> &storeOrder);
bool hasListedRecordings(const std::vector<QuickLaunchRecording> &storeOrder);

RowState rowState(const QuickLaunchRecording &recording);
// Opens in the recovery view: interrupted, waiting for upload or failed (an
// upload in progress does not).
bool opensRecovery(const QuickLaunchRecording &recording);
QString icon(RowState state);
QString title(RowState state);
// "m:ss • detail": the error of a failed upload, else the interruption's
// reason, else how long ago it was made.
QString subtitle(const QuickLaunchRecording &recording, const QDateTime &now);
// "m:ss" of whole seconds, minutes not carried into hours; "~" first when
// approximate (an interrupted recording's length is a guess).
QString formatDuration(double seconds, bool approximate);
// "5 min. ago", "in 2 hr.": how far `from` lies from `now`, short units.
QString relativeTime(const QDateTime &from, const QDateTime &now);

} // namespace QuickLaunchRecordingsSection

} // namespace zelm::quicklaunch
