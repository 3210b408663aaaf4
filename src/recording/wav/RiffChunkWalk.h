#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

namespace zelm::recording {

// One chunk header of a RIFF WAVE file.
struct RiffChunk {
    char id[4] = {};
    std::uint32_t size = 0;
    // Where the 8-byte header starts.
    std::int64_t offset = 0;

    bool is(const char (&name)[5]) const { return std::memcmp(id, name, 4) == 0; }
    std::int64_t bodyOffset() const { return offset + 8; }
    // The next header: bodies of odd size carry a pad byte.
    std::int64_t next() const { return offset + 8 + std::int64_t(size) + std::int64_t(size & 1); }
};

// Walks the chunk chain of a RIFF WAVE file from the first chunk (byte 12)
// on, one header at a time, up to a given end (the RIFF size is not trusted:
// a recording cut short may still carry a placeholder). A chunk is reported
// when its whole 8-byte header lies before the end; its body may not.
class RiffChunkWalk {
public:
    static constexpr std::int64_t firstChunk = 12;
    // Reads the 8 header bytes at `offset` into `header`.
    using ReadHeader = std::function<bool(std::int64_t offset, char *header)>;

    // Over bytes in memory (a file's head); they must outlive the walk.
    explicit RiffChunkWalk(QByteArrayView bytes);
    // Over a file of `end` bytes read through `read`.
    RiffChunkWalk(std::int64_t end, ReadHeader read);

    // Whether `head` starts as a RIFF WAVE file ("RIFF", a size, "WAVE").
    static bool isRiffWave(QByteArrayView head);

    // The chunk at position(), moving past it; none at the end or when a
    // read fails.
    std::optional<RiffChunk> next();
    // Where the next header would start.
    std::int64_t position() const { return m_position; }
    bool failed() const { return m_failed; }

private:
    std::int64_t m_end;
    ReadHeader m_read;
    std::int64_t m_position = firstChunk;
    bool m_failed = false;
};

} // namespace zelm::recording
