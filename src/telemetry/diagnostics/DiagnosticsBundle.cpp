/*
 * Gathers support data from the running application, either as text of its recent journal lines or
 * as a zip held in memory. collectAppLogs() streams journal entries through a size-capped queue
 * and joins what is left. collectDiagnosticsZip() fills a temporary folder with copied crash
 * reports and log files, then the sliced journal extract, and last a summary of how those steps
 * went. The folder is then zipped, read back and deleted, so the caller gets bytes and no path.
 * Both take their time from the clock in DiagnosticsSources.
 */
#include "telemetry/diagnostics/DiagnosticsBundle.h"

#include "core/Clock.h"
#include "core/Logger.h"
#include "platform/journal/JournalExport.h"
#include "platform/journal/JournalReader.h"
#include "telemetry/AppVersion.h"
#include "telemetry/crash/CrashStorage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QUuid>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelm::telemetry {

namespace {

const Logger logger("diagnostics");

constexpr double maxHours = 168;
// Keeps hours / sliceHours finite and the slice count bounded: the longest window, 168 hours, in
// slices of 0.1 hours makes 1680 slices.
constexpr double minSliceHours = 0.1;
constexpr double maxTimeoutSeconds = 600;
constexpr std::int64_t maxBudgetBytes = std::int64_t(256) * 1024 * 1024;
constexpr qint64 appLogCapBytes = 524288;
constexpr qint64 appLogLineCapBytes = 32768;
constexpr const char *journalIdentifier = "zelm-assistant";

// Used when the sources carry no clock. now() is steady, so setting the system time cannot move
// the capture deadline.
class SystemClock final : public Clock {
public:
    MonotonicTime now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

const Clock &clockOf(const DiagnosticsSources &sources)
{
    static const SystemClock system;
    return sources.clock ? *sources.clock : system;
}

qint64 msecsSinceEpoch(WallTime time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

QString isoUtc(WallTime time)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch(time), Qt::UTC).toString(Qt::ISODate);
}

// Local time with its offset ("+01:00"; "Z" is never used).
QString isoLocal(qint64 secsSinceEpoch)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(secsSinceEpoch);
    // Seconds east of UTC. The sign is taken off before dividing, so -12600 gives magnitude 210
    // and "-03:30"; dividing the negative value would put a minus sign into both fields.
    const int offset = local.offsetFromUtc();
    const QString sign = offset < 0 ? QStringLiteral("-") : QStringLiteral("+");
    const int magnitude = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + sign
           + QStringLiteral("%1:%2").arg(magnitude / 60, 2, 10, QLatin1Char('0')).arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

// Shortest form with at least one fractional digit: 6 → "6.0", 0.5 → "0.5".
QString hoursText(double hours)
{
    QString text = QString::number(hours, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString operatingSystemVersion()
{
    const QString pretty = QSysInfo::prettyProductName();
    return pretty.isEmpty() ? QSysInfo::productVersion() : pretty;
}

// Maps the journal's one-digit priority, 0 being the most severe, to level names. A null pointer
// stands for an entry without a priority. Digits 0 to 2 reach the default case and become "fault".
const char *appLogLevelDescription(const char *priority, std::size_t length)
{
    if (!priority)
        return "undefined";
    if (length != 1 || priority[0] < '0' || priority[0] > '7')
        return "unknown";
    switch (priority[0]) {
    case '7': return "debug";
    case '6': return "info";
    case '5': return "notice";
    // Warnings are errors in the app log's levels.
    case '4':
    case '3': return "error";
    default: return "fault";
    }
}

// Shortens a UTF-8 line to maxBytes including the marker. The marker takes 20 bytes, so at the
// 32768-byte cap at most 32748 bytes of the line remain. Below 20 the marker alone is returned,
// longer than the limit.
QByteArray truncateAppLogLine(const QByteArray &line, qint64 maxBytes)
{
    if (line.size() <= maxBytes)
        return line;
    static const QByteArray marker = QStringLiteral("… (line truncated)").toUtf8();
    // keep is also the index of the first byte cut off, and it is below line.size() here, so the
    // loop may read it. A three-byte character at 32746 to 32748 moves keep from 32748 back to
    // 32746, where the character starts.
    qint64 keep = std::max<qint64>(0, maxBytes - marker.size());
    // Cut before a whole character: never inside a UTF-8 sequence.
    while (keep > 0 && (static_cast<unsigned char>(line.at(keep)) & 0xC0) == 0x80)
        --keep;
    return line.left(keep) + marker;
}

// Copies one regular file; a symlink or anything else is refused. The
// source is opened without following links and checked on the open
// descriptor, so a swap after listing cannot smuggle a link in.
bool copyRegularFile(const QString &source, const QString &destination)
{
    // O_NOFOLLOW makes the open fail when the last path component is a link. O_NONBLOCK keeps a
    // FIFO from blocking here until a writer appears; the fstat below then refuses it.
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return false;
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return false;
    }
    // An earlier copy has to go first, because NewOnly below fails on an existing path.
    QFile::remove(destination);
    QFile reader;
    QFile writer(destination);
    // With AutoCloseHandle the descriptor belongs to reader once this open succeeds, so the later
    // returns don't close it. When the open fails it still belongs to this function.
    if (!reader.open(in, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(in);
        return false;
    }
    if (!writer.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 got = reader.read(buffer, sizeof buffer);
        if (got < 0 || (got > 0 && writer.write(buffer, got) != got)) {
            writer.remove();
            return false;
        }
        if (got == 0)
            break;
    }
    return writer.flush();
}

// Copies matching files directly inside sourceDir, without descending, and returns how many copies
// succeeded. namePrefix has to be lower case, because it is compared with the lower-cased file
// name. An empty or missing directory counts as zero files, not as an error.
int copyHomeLogEntries(const QString &sourceDir, const QString &namePrefix, const QString &into)
{
    const QDir source(sourceDir);
    if (sourceDir.isEmpty() || !source.exists())
        return 0;
    int copied = 0;
    // Hidden files are skipped; links are filtered on open.
    const QFileInfoList entries = source.entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (!entry.fileName().toLower().startsWith(namePrefix))
            continue;
        if (entry.isSymLink() || !entry.isFile())
            continue;
        // The target folder is made only at the first match, so a source without matches leaves no
        // empty folder in the zip. mkpath also succeeds on an existing folder.
        if (copied == 0 && !QDir().mkpath(into))
            return 0;
        if (copyRegularFile(entry.absoluteFilePath(), into + QLatin1Char('/') + entry.fileName()))
            ++copied;
    }
    return copied;
}

std::int64_t fileSizeBytes(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// Cuts the file down to its last maxBytes bytes, the newest ones, since entries within a slice run
// oldest to newest. A file within the limit, or a missing one with size 0, gives false and is left
// alone. The notice comes on top of maxBytes.
bool trimFileToNewestBytes(const QString &path, std::int64_t maxBytes)
{
    QFile file(path);
    const qint64 size = file.size();
    if (size <= maxBytes)
        return false;
    if (!file.open(QIODevice::ReadOnly) || !file.seek(size - maxBytes))
        return false;
    const QByteArray newest = file.readAll();
    file.close();
    if (newest.size() != maxBytes)
        return false;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray notice =
        QStringLiteral("… (older entries trimmed to fit remaining %1-byte budget)\n").arg(maxBytes).toUtf8();
    return file.write(notice) == notice.size() && file.write(newest) == newest.size() && file.flush();
}

// Runs the log tool for one slice into `workFile`; true when it had to be
// stopped at the deadline (the capture is partial).
bool runLogShowSlice(qint64 startSecs, qint64 endSecs, MonotonicTime deadline, const QString &workFile,
                     const DiagnosticsSources &sources)
{
    JournalTool tool;
    tool.path = sources.logToolPath;
    tool.leadingArgs = sources.logToolLeadingArgs;
    // The deadline belongs to the whole extract, so a slow slice uses up the time of the slices
    // after it.
    return JournalExport::writeSpan(tool, QByteArray(journalIdentifier), startSecs, endSecs, deadline,
                                    clockOf(sources), workFile);
}

// Writes the journal extract by walking back from now one slice at a time, so that running out of
// time or bytes costs the oldest entries. Returns a status text for the summary; failure to open
// the output shows up only there, and the bundle is still made.
QString writeUnifiedLogNewestFirst(double hours, double sliceHours, double timeout, std::int64_t maxBytes,
                                   const QString &path, const DiagnosticsSources &sources)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("error: could not open output file");

    const Clock &clock = clockOf(sources);
    const MonotonicTime start = clock.now();
    const qint64 startSecs = msecsSinceEpoch(clock.wallNow()) / 1000;
    const MonotonicTime deadline = start + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(timeout));
    // Rounded up so that the slices cover at least the window: 6 hours in 0.5-hour slices plan 12,
    // and 1 hour in 0.4-hour slices plans 3. A window of 0 still plans one slice.
    const int planned = std::max(1, int(std::ceil(hours / sliceHours)));
    const QString workFile = path + QStringLiteral(".slice");
    std::int64_t remaining = maxBytes;
    int captured = 0;
    QString stopReason;
    const QString deadlineReason = QStringLiteral("deadline (%1s)").arg(qint64(timeout));

    out.write(QStringLiteral("Slices ordered newest→oldest; entries within a slice are chronological.").toUtf8());
    for (int i = 0;; ++i) {
        // Checked before each slice, so a time-out of 0 captures no slice at all; a byte budget of
        // 0 does the same just below.
        if (!(clock.now() < deadline)) {
            stopReason = deadlineReason;
            break;
        }
        if (remaining < 1) {
            stopReason = QStringLiteral("byte cap (%1MB)").arg(maxBytes / 1048576);
            break;
        }
        // Slice i ends where slice i - 1 began, as both edges come from the same formula and round
        // alike. With 0.5-hour slices, i = 0 covers the last 1800 seconds and i = 1 the 1800
        // before those.
        const qint64 sliceStart = startSecs - qint64(std::llround((i + 1) * sliceHours * 3600));
        const qint64 sliceEnd = startSecs - qint64(std::llround(i * sliceHours * 3600));
        const bool partial = runLogShowSlice(sliceStart, sliceEnd, deadline, workFile, sources);
        const bool trimmed = trimFileToNewestBytes(workFile, remaining);

        QString header = QStringLiteral("\n===== %1 → %2").arg(isoLocal(sliceStart), isoLocal(sliceEnd));
        if (partial)
            header += QStringLiteral(" (partial: capture hit the deadline)");
        if (trimmed)
            header += QStringLiteral(" (oldest entries trimmed to fit byte budget)");
        header += QStringLiteral(" =====\n");
        out.write(header.toUtf8());
        QFile work(workFile);
        if (work.open(QIODevice::ReadOnly)) {
            const QByteArray text = work.readAll();
            if (!text.isEmpty()) {
                out.write(text);
                // Only slice text counts against the budget, headers don't. After a trim the text
                // is the remaining budget plus the notice, so remaining drops below 0 and the next
                // pass stops at the byte cap.
                remaining -= text.size();
            }
        }
        ++captured;
        if (partial) {
            stopReason = deadlineReason;
            break;
        }
        if (i + 1 >= planned)
            break;
    }
    // A stop during the last planned slice drops no older slices, so the note is left out then,
    // though the status still gives the reason.
    if (!stopReason.isEmpty() && captured < planned)
        out.write(QStringLiteral("\n… (older slices dropped: %1)\n").arg(stopReason).toUtf8());
    // Closed before the status is built, so that buffered text is on disk when fileSizeBytes()
    // measures the file.
    out.close();
    QFile::remove(workFile);

    const double elapsed = std::chrono::duration<double>(clock.now() - start).count();
    QString status = stopReason.isEmpty() ? QStringLiteral("ok") : QStringLiteral("stopped at ") + stopReason;
    status += QStringLiteral(" in %1s, %2/%3 slices, %4 bytes")
                  .arg(QString::asprintf("%.1f", elapsed))
                  .arg(captured)
                  .arg(planned)
                  .arg(fileSizeBytes(path));
    return status;
}

QString zipError(zip_t *archive)
{
    // The message text belongs to the archive, so it is copied into a QString before the callers
    // discard that archive.
    return QString::fromUtf8(zip_strerror(archive));
}

// A standard zip of the folder's contents, paths relative to the folder.
// Only regular files go in.
std::optional<QByteArray> zipDirectoryForUpload(const QString &folder, const QString &zipPath, QString *error)
{
    int code = 0;
    zip_t *archive = zip_open(QFile::encodeName(zipPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        zip_error_t failure;
        zip_error_init_with_code(&failure, code);
        *error = QString::fromUtf8(zip_error_strerror(&failure));
        zip_error_fini(&failure);
        return std::nullopt;
    }
    const QDir root(folder);
    // Relative folder paths still to be listed, the empty string being the root itself. Subfolders
    // are appended as they are found and taken from the front, so the walk goes level by level
    // without recursion.
    QStringList pending{QString()};
    while (!pending.isEmpty()) {
        const QString relative = pending.takeFirst();
        const QDir dir(relative.isEmpty() ? folder : root.filePath(relative));
        const QFileInfoList entries =
            dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name | QDir::DirsFirst);
        for (const QFileInfo &entry : entries) {
            const QString name = relative.isEmpty() ? entry.fileName() : relative + QLatin1Char('/') + entry.fileName();
            // Tested before isDir(), which follows links and would let a link to a folder lead the
            // walk outside the bundle.
            if (entry.isSymLink())
                continue;
            if (entry.isDir()) {
                if (zip_dir_add(archive, name.toUtf8().constData(), ZIP_FL_ENC_UTF_8) < 0) {
                    *error = zipError(archive);
                    zip_discard(archive);
                    return std::nullopt;
                }
                pending << name;
                continue;
            }
            if (!entry.isFile())
                continue;
            // This only registers the path. libzip reads the contents in zip_close(), so the files
            // must stay in place until then.
            zip_source_t *source = zip_source_file(archive, QFile::encodeName(entry.absoluteFilePath()).constData(), 0, -1);
            // Once zip_file_add() succeeds the archive owns the source; after a failure it still
            // belongs to the caller and must be freed.
            if (!source || zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
                *error = zipError(archive);
                if (source)
                    zip_source_free(source);
                zip_discard(archive);
                return std::nullopt;
            }
        }
    }
    // A failed close leaves the archive allocated, so it has to be discarded to release it.
    if (zip_close(archive) < 0) {
        *error = zipError(archive);
        zip_discard(archive);
        return std::nullopt;
    }
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) {
        *error = QStringLiteral("zip produced no data");
        return std::nullopt;
    }
    return bytes;
}

DiagnosticsZipResult failure(const QString &error)
{
    DiagnosticsZipResult result;
    result.error = error;
    return result;
}

} // namespace

DiagnosticsSources DiagnosticsSources::defaults()
{
    DiagnosticsSources sources;
    sources.crashReportsDir = crashReportsDirectory();
    sources.appLogsDir = appLogsDirectory();
    sources.logToolPath = QStringLiteral("journalctl");
    return sources;
}

AppLogsResult collectAppLogs(double hours) { return collectAppLogs(hours, DiagnosticsSources::defaults()); }

AppLogsResult collectAppLogs(double hours, const DiagnosticsSources &sources)
{
    // Tested before the clamp because std::clamp returns NaN unchanged, and converting NaN to an
    // integer is undefined.
    if (!std::isfinite(hours))
        return {std::nullopt, QStringLiteral("The log window must be a finite number of hours.")};
    hours = std::clamp(hours, 0.0, maxHours);

    JournalLocation where;
    where.files = sources.journalFiles;
    where.directory = sources.journalDirectory;
    const Clock &clock = clockOf(sources);
    // Start of the window in microseconds since the epoch. A window of 6 hours subtracts
    // 21600000000.
    const qint64 fromUsec = msecsSinceEpoch(clock.wallNow()) * 1000 - qint64(hours * 3600e6);

    // Holds the formatted lines within the byte cap, however many entries are read. New lines join
    // at the back and leave from the front, which keeps the newest as long as the reader delivers
    // entries oldest first.
    std::deque<QByteArray> kept;
    qint64 total = 0;
    qint64 dropped = 0;
    const std::optional<JournalError> failed = JournalReader::read(
        where, QByteArray(Logger::subsystem), qint64(::getpid()), fromUsec, [&](const JournalEntry &entry) {
            const char *level = entry.priority
                                    ? appLogLevelDescription(entry.priority->constData(), std::size_t(entry.priority->size()))
                                    : appLogLevelDescription(nullptr, 0);
            const QString date = QDateTime::fromMSecsSinceEpoch(qint64(entry.realtimeUsec / 1000), Qt::UTC)
                                     .toString(Qt::ISODateWithMs);
            const QString line = date + QStringLiteral(" [") + QLatin1String(level) + QStringLiteral("] ")
                                 + entry.category + QStringLiteral(": ") + entry.message;
            QByteArray bytes = truncateAppLogLine(line.toUtf8(), appLogLineCapBytes);
            // The extra byte stands for the newline that joins the lines; the same amount is taken
            // off when a line is dropped.
            total += bytes.size() + 1;
            kept.push_back(std::move(bytes));
            while (total > appLogCapBytes && !kept.empty()) {
                total -= kept.front().size() + 1;
                kept.pop_front();
                ++dropped;
            }
        });
    // A read that fails part of the way returns just the error; lines already collected are not
    // handed out.
    if (failed) {
        const QString text = failed->kind == JournalError::Kind::open ? QStringLiteral("The journal could not be opened: %1")
                                                                      : QStringLiteral("The journal could not be read: %1");
        return {std::nullopt, text.arg(failed->reason)};
    }

    if (dropped > 0)
        kept.push_front(QStringLiteral("... (%1 earlier entries dropped to fit 512 KB cap)").arg(dropped).toUtf8());
    QByteArray text = QStringLiteral("Zelm Assistant logs — subsystem=%1 window=%2h entries=%3\n")
                          .arg(QLatin1String(Logger::subsystem), hoursText(hours))
                          .arg(kept.size())
                          .toUtf8();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += kept[i];
    }
    return {QString::fromUtf8(text), std::nullopt};
}

DiagnosticsZipResult collectDiagnosticsZip(const std::optional<DiagnosticsReporter> &reporter, double unifiedLogHours,
                                           double unifiedLogSliceHours, double unifiedLogTimeout,
                                           std::int64_t maxUnifiedLogBytes)
{
    return collectDiagnosticsZip(reporter, unifiedLogHours, unifiedLogSliceHours, unifiedLogTimeout, maxUnifiedLogBytes,
                                 DiagnosticsSources::defaults());
}

DiagnosticsZipResult collectDiagnosticsZip(const std::optional<DiagnosticsReporter> &reporter, double unifiedLogHours,
                                           double unifiedLogSliceHours, double unifiedLogTimeout,
                                           std::int64_t maxUnifiedLogBytes, const DiagnosticsSources &sources)
{
    if (!std::isfinite(unifiedLogHours) || !std::isfinite(unifiedLogSliceHours) || !std::isfinite(unifiedLogTimeout))
        return failure(QStringLiteral("The log window, slice and time-out must be finite numbers."));
    const double hours = std::clamp(unifiedLogHours, 0.0, maxHours);
    const double sliceHours = std::clamp(unifiedLogSliceHours, minSliceHours, maxHours);
    const double timeout = std::clamp(unifiedLogTimeout, 0.0, maxTimeoutSeconds);
    const std::int64_t maxBytes = std::clamp<std::int64_t>(maxUnifiedLogBytes, 0, maxBudgetBytes);

    const QString parent = sources.tempDir.isEmpty() ? QDir::tempPath() : sources.tempDir;
    const QString folder = QDir(parent).filePath(
        QStringLiteral("zelm-diagnostics-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // The zip sits next to the folder, not in it, so the archive doesn't pick itself up.
    const QString zipPath = folder + QStringLiteral(".zip");
    if (!QDir().mkpath(folder))
        return failure(QStringLiteral("The diagnostics folder could not be created in %1.").arg(parent));

    const auto cleanUp = [&] {
        QDir(folder).removeRecursively();
        QFile::remove(zipPath);
    };

    const Clock &clock = clockOf(sources);
    QStringList summary;
    summary << QStringLiteral("Zelm Assistant diagnostics bundle");
    summary << QStringLiteral("generatedAt=") + isoUtc(clock.wallNow());
    summary << QStringLiteral("appVersion=%1 (%2)").arg(AppVersion::current(), AppVersion::buildNumber());
    summary << QStringLiteral("os=") + operatingSystemVersion();
    if (reporter) {
        const auto add = [&](const char *key, const std::optional<QString> &value) {
            if (value && !value->isEmpty())
                summary << QLatin1String(key) + QLatin1Char('=') + *value;
        };
        add("userId", reporter->userId);
        add("userEmail", reporter->email);
        add("userName", reporter->name);
    }
    const QDir bundle(folder);
    const int crashReports =
        copyHomeLogEntries(sources.crashReportsDir, QStringLiteral("zelm"), bundle.filePath(QStringLiteral("crash-reports")));
    summary << QStringLiteral("crashReports=%1").arg(crashReports);
    const int appLogs =
        copyHomeLogEntries(sources.appLogsDir, QStringLiteral("zelm"), bundle.filePath(QStringLiteral("app-logs")));
    summary << QStringLiteral("appLogEntries=%1").arg(appLogs);

    // The fraction is cut off, and the number serves only as a label: 0.5 hours gives
    // unified-0h.log while the capture still uses 0.5.
    const qint64 wholeHours = qint64(hours);
    const QString status = writeUnifiedLogNewestFirst(
        hours, sliceHours, timeout, maxBytes, bundle.filePath(QStringLiteral("unified-%1h.log").arg(wholeHours)), sources);
    summary << QStringLiteral("unifiedLog(%1h)=%2").arg(wholeHours).arg(status);

    // The summary is written after the collecting steps because it carries their counts and
    // status.
    const QString summaryText = summary.join(QLatin1Char('\n'));
    QFile summaryFile(bundle.filePath(QStringLiteral("summary.txt")));
    if (!summaryFile.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || summaryFile.write(summaryText.toUtf8()) != summaryText.toUtf8().size() || !summaryFile.flush()) {
        const QString error = QStringLiteral("The summary could not be written: %1").arg(summaryFile.errorString());
        cleanUp();
        return failure(error);
    }
    summaryFile.close();

    QString zipFailure;
    std::optional<QByteArray> zip = zipDirectoryForUpload(folder, zipPath, &zipFailure);
    // The zip is already in memory, so the files can go before the result is checked, whatever the
    // outcome.
    cleanUp();
    if (!zip) {
        logger.warning(QStringLiteral("Diagnostics bundle could not be zipped: %1").arg(zipFailure));
        return failure(zipFailure);
    }
    DiagnosticsZipResult result;
    result.zipData = std::move(zip);
    result.summary = summaryText;
    return result;
}

} // namespace zelm::telemetry
