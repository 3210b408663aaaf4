#include "recording/store/LaunchRecovery.h"

#include "recording/wav/RiffChunkWalk.h"

#include "core/json/AnyCodable.h"
#include "core/json/CodingError.h"
#include "recording/store/RecordingFolder.h"
#include "recording/store/WavHeaderRepair.h"
#include "telemetry/CrashReporter.h"
#include "telemetry/TelemetryOutput.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <chrono>

namespace zelm::recording {

namespace {

using Status = LocalRecording::UploadStatus;

void print(const QString &text) { telemetry::printLine(QStringLiteral("[LocalRecordingStore] ") + text); }

WallTime toWallTime(const QDateTime &time)
{
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::milliseconds(time.toMSecsSinceEpoch())));
}

// Whole microseconds, as the stored form keeps them.
WallTime storedPrecision(WallTime time)
{
    return WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch())));
}

double durationFromData(std::int64_t fileSize, std::int64_t audioStart, double sampleRate)
{
    const double bytesPerSecond = sampleRate * 2;
    if (!(bytesPerSecond > 0))
        return 0;
    return double(std::max<std::int64_t>(fileSize - audioStart, 0)) / bytesPerSecond * 1000;
}

// The sample rate of a WAV's "fmt " chunk, found by walking the chunks.
std::optional<double> wavSampleRate(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(WAVHeaderRepair::searchWindow);
    if (!RiffChunkWalk::isRiffWave(head))
        return std::nullopt;
    RiffChunkWalk walk(head);
    while (const std::optional<RiffChunk> chunk = walk.next()) {
        if (chunk->is("data"))
            return std::nullopt;
        if (!chunk->is("fmt "))
            continue;
        // The rate is the second field of the format body.
        const std::int64_t at = chunk->bodyOffset() + 4;
        if (at + 4 > head.size())
            return std::nullopt;
        const auto *p = reinterpret_cast<const unsigned char *>(head.constData() + at);
        const std::uint32_t rate =
            std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
        if (rate == 0)
            return std::nullopt;
        return double(rate);
    }
    return std::nullopt;
}

// The "id" of a stored element that could not be read, when it has one.
std::optional<QString> rawElementId(const QByteArray &raw)
{
    try {
        const AnyCodable value = AnyCodable::fromJson(std::string_view(raw.constData(), std::size_t(raw.size())));
        if (const AnyCodable *id = value.find("id"); id && id->string())
            return QString::fromStdString(*id->string());
    } catch (const coding::DecodingError &) {
    }
    return std::nullopt;
}

} // namespace

LaunchRecovery::LaunchRecovery(const RecordingFolder &folder, telemetry::CrashReporter *crashReporter)
    : m_folder(folder), m_crashReporter(crashReporter)
{
}

bool LaunchRecovery::run(QList<LocalRecording> &recordings, const QList<QByteArray> &unreadable) const
{
    bool changed = pruneMissingFiles(recordings);
    changed = recoverInterruptedRecordings(recordings) || changed;
    changed = adoptOrphanFiles(recordings, unreadable) || changed;
    return changed;
}

bool LaunchRecovery::pruneMissingFiles(QList<LocalRecording> &recordings) const
{
    const qsizetype before = recordings.size();
    recordings.removeIf([this](const LocalRecording &r) { return !QFileInfo::exists(m_folder.filePath(r.id)); });
    return recordings.size() != before;
}

bool LaunchRecovery::recoverInterruptedRecordings(QList<LocalRecording> &recordings) const
{
    int recovered = 0;
    int interrupted = 0;
    QStringList dropped;
    for (LocalRecording &r : recordings) {
        switch (r.uploadStatus) {
        case Status::Pending:
        case Status::Failed: break;
        case Status::Uploading:
            r.uploadStatus = Status::Failed;
            r.errorMessage = QString::fromLatin1(LocalRecording::interruptedMessage);
            ++interrupted;
            break;
        case Status::Recording: {
            const QString path = m_folder.filePath(r.id);
            const QFileInfo info(path);
            if (!info.exists() || !info.isFile() || info.size() < 45) {
                dropped.push_back(r.id);
                break;
            }
            const std::int64_t size = info.size();
            const std::int64_t audioStart = WAVHeaderRepair::repair(path, size, m_crashReporter);
            r.durationMs = durationFromData(size, audioStart, r.sampleRate);
            r.uploadStatus = Status::Pending;
            r.isPartial = true;
            r.partialReason = QString::fromLatin1(LocalRecording::recoveredReason);
            ++recovered;
            break;
        }
        }
    }
    for (const QString &id : dropped) {
        const auto it = std::find_if(recordings.begin(), recordings.end(),
                                     [&](const LocalRecording &r) { return r.id == id; });
        if (it == recordings.end())
            continue;
        m_folder.removeFiles(id);
        recordings.erase(it);
    }
    if (recovered > 0 || interrupted > 0 || !dropped.isEmpty()) {
        print(QStringLiteral("recovered=%1 interruptedUploads=%2 dropped=%3").arg(recovered).arg(interrupted).arg(dropped.size()));
        if (m_crashReporter) {
            telemetry::Breadcrumb crumb;
            crumb.level = telemetry::Breadcrumb::Level::Warning;
            crumb.category = QStringLiteral("recording");
            crumb.message = QStringLiteral("Recovered interrupted mac recordings");
            crumb.data = {{QStringLiteral("recovered"), recovered},
                          {QStringLiteral("interruptedUploads"), interrupted},
                          {QStringLiteral("dropped"), int(dropped.size())}};
            m_crashReporter->addBreadcrumb(crumb);
        }
    }
    return recovered > 0 || interrupted > 0 || !dropped.isEmpty();
}

bool LaunchRecovery::adoptOrphanFiles(QList<LocalRecording> &recordings, const QList<QByteArray> &unreadable) const
{
    QSet<QString> known;
    for (const auto &r : recordings)
        known.insert(r.id);
    for (const QByteArray &raw : unreadable) {
        if (auto id = rawElementId(raw))
            known.insert(*id);
    }

    QList<LocalRecording> adopted;
    for (const QFileInfo &info : m_folder.wavFiles()) {
        const QString name = info.fileName();
        const QString id = name.left(name.size() - 4);
        if (!name.endsWith(QLatin1String(".wav")) || !isPlainRecordingId(id) || known.contains(id))
            continue;
        if (info.size() < 45)
            continue; // no audio to rescue; left as it is
        const std::int64_t size = info.size();
        const std::int64_t audioStart = WAVHeaderRepair::repair(info.filePath(), size, m_crashReporter);
        LocalRecording r;
        r.id = id;
        r.fileURL = m_folder.fileURL(id).toString(QUrl::FullyEncoded);
        r.sampleRate = wavSampleRate(info.filePath()).value_or(44100);
        r.durationMs = durationFromData(size, audioStart, r.sampleRate);
        QDateTime created = info.birthTime();
        if (!created.isValid())
            created = info.lastModified();
        r.createdAt = storedPrecision(toWallTime(created));
        r.uploadStatus = Status::Pending;
        r.isPartial = true;
        r.partialReason = QString::fromLatin1(LocalRecording::recoveredReason);
        adopted.push_back(r);
    }
    if (adopted.isEmpty())
        return false;
    // Older than anything queued: after the queue, newest first.
    std::stable_sort(adopted.begin(), adopted.end(),
                     [](const LocalRecording &a, const LocalRecording &b) { return a.createdAt > b.createdAt; });
    recordings.append(adopted);
    print(QStringLiteral("adopted=%1").arg(adopted.size()));
    if (m_crashReporter) {
        telemetry::Breadcrumb crumb;
        crumb.level = telemetry::Breadcrumb::Level::Warning;
        crumb.category = QStringLiteral("recording");
        crumb.message = QStringLiteral("Adopted orphan mac recordings");
        crumb.data = {{QStringLiteral("adopted"), int(adopted.size())}};
        m_crashReporter->addBreadcrumb(crumb);
    }
    return true;
}

} // namespace zelm::recording
