#include "recording/store/WavHeaderRepair.h"

#include "recording/wav/RiffChunkWalk.h"

#include "core/ServiceRoot.h"
#include "telemetry/CrashReporter.h"
#include "telemetry/TelemetryOutput.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace zelm::recording {

namespace {

constexpr std::int64_t firstChunkOffset = RiffChunkWalk::firstChunk;
constexpr std::int64_t smallestWalkableSize = 20;

void repairPrint(const QString &text) { telemetry::printLine(QStringLiteral("[WAVHeaderRepair] ") + text); }

// Sizes are 32-bit; a longer file gets the largest size that fits.
std::uint32_t clamp32(std::int64_t value)
{
    return std::uint32_t(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

bool writeLE32(QFile &file, std::int64_t at, std::uint32_t value)
{
    const char bytes[4] = {char(value & 0xff), char((value >> 8) & 0xff), char((value >> 16) & 0xff),
                           char((value >> 24) & 0xff)};
    return file.seek(at) && file.write(bytes, 4) == 4;
}

bool isChunkIdByte(char c) { return c >= 0x20 && c <= 0x7e; }

struct Walk {
    std::optional<std::int64_t> data; // header offset of a "data" chunk met on the chain
    std::int64_t stop = firstChunkOffset; // where the chain leaves the window
    std::optional<std::int64_t> broken; // first header that is no chunk id
};

// Follows the chunk chain inside the window, so a "data" that stands inside
// another chunk's body (a LIST text, say) is never taken for the audio.
// Chunk bodies of odd size carry the RIFF pad byte.
Walk walkChunks(const QByteArray &head)
{
    Walk walk;
    RiffChunkWalk chunks(head);
    while (const std::optional<RiffChunk> chunk = chunks.next()) {
        if (chunk->is("data")) {
            walk.data = chunk->offset;
            return walk;
        }
        if (!walk.broken && !std::all_of(chunk->id, chunk->id + 4, isChunkIdByte))
            walk.broken = chunk->offset;
    }
    // The id alone decides; a size field past the window is rewritten anyway.
    const std::int64_t g = chunks.position();
    if (g + 4 <= head.size() && std::equal(head.constData() + g, head.constData() + g + 4, "data")) {
        walk.data = g;
        return walk;
    }
    walk.stop = g;
    return walk;
}

std::optional<std::int64_t> searchMarker(const QByteArray &head, std::int64_t from)
{
    const qsizetype at = head.indexOf("data", qsizetype(std::max<std::int64_t>(from, firstChunkOffset)));
    if (at < 0)
        return std::nullopt;
    return std::int64_t(at);
}

} // namespace

std::int64_t WAVHeaderRepair::repair(const QString &path, std::int64_t fileSize, telemetry::CrashReporter *reporter)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        repairPrint(QStringLiteral("failed to open file for updating"));
        return fallbackAudioStart;
    }
    // The length on disk, not what the caller saw earlier.
    const std::int64_t size = file.size();
    Q_UNUSED(fileSize);

    const QByteArray head = file.read(std::min(size, searchWindow));
    if (!RiffChunkWalk::isRiffWave(head)) {
        repairPrint(QStringLiteral("not a RIFF/WAVE file; left unchanged"));
        return fallbackAudioStart;
    }
    if (!writeLE32(file, 4, clamp32(size - 8))) {
        repairPrint(QStringLiteral("could not write the RIFF size"));
        return fallbackAudioStart;
    }

    const Walk walk = walkChunks(head);
    std::optional<std::int64_t> dataAt = walk.data;
    if (!dataAt && walk.broken) {
        // The chain is damaged: a marker from the first bad header on is
        // the best remaining guess (one byte earlier for a writer that
        // left out the pad byte after an odd-sized chunk).
        dataAt = searchMarker(head, *walk.broken - 1);
    }
    if (!dataAt) {
        if (size < smallestWalkableSize || walk.stop + 8 > size) {
            repairPrint(QStringLiteral("could not determine data chunk location"));
            return fallbackAudioStart;
        }
        if (!file.seek(walk.stop) || file.write("data", 4) != 4) {
            repairPrint(QStringLiteral("could not write the 'data' marker"));
            return fallbackAudioStart;
        }
        dataAt = walk.stop;
        repairPrint(QStringLiteral("wrote missing 'data' marker at offset %1").arg(*dataAt));
    }

    const std::int64_t audioStart = *dataAt + 8;
    if (audioStart > size) {
        // A header cut off by the end of the file: writing its size would
        // grow the file.
        repairPrint(QStringLiteral("could not determine data chunk location"));
        return fallbackAudioStart;
    }
    if (!writeLE32(file, *dataAt + 4, clamp32(size - audioStart))) {
        repairPrint(QStringLiteral("could not write the data size"));
        return fallbackAudioStart;
    }
    repairPrint(QStringLiteral("data chunk at offset %1, audioDataStart=%2, dataSize=%3")
              .arg(*dataAt)
              .arg(audioStart)
              .arg(size - audioStart));

    telemetry::CrashReporter *sink = reporter;
    if (!sink && ServiceRoot::exists())
        sink = &telemetry::CrashReporter::shared();
    if (sink) {
        telemetry::Breadcrumb crumb;
        crumb.level = telemetry::Breadcrumb::Level::Warning;
        crumb.category = QStringLiteral("recording");
        crumb.message = QStringLiteral("Repaired WAV header");
        crumb.data = {{QStringLiteral("fileSize"), qint64(size)}, {QStringLiteral("audioDataStart"), qint64(audioStart)}};
        sink->addBreadcrumb(crumb);
    }
    file.close();
    return audioStart;
}

} // namespace zelm::recording
