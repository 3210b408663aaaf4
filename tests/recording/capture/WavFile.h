/*
 * Loads a WAV file whole and reads its fields and 16-bit samples at the fixed offsets of a 44-byte
 * header, without searching for chunks.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <cstdint>
#include <vector>

namespace zelm::recording::test {

// A WAV file as our own writer lays it out, read back for assertions.
struct WavFile {
    // The accessors read straight from here without a length check, so the file must hold at least
    // the 44 header bytes.
    QByteArray bytes;
    std::uint32_t riffSize() const { return qFromLittleEndian<std::uint32_t>(bytes.constData() + 4); }
    std::uint32_t dataSize() const { return qFromLittleEndian<std::uint32_t>(bytes.constData() + 40); }
    std::uint32_t sampleRate() const { return qFromLittleEndian<std::uint32_t>(bytes.constData() + 24); }
    std::uint16_t channels() const { return qFromLittleEndian<std::uint16_t>(bytes.constData() + 22); }
    std::uint16_t bits() const { return qFromLittleEndian<std::uint16_t>(bytes.constData() + 34); }
    std::vector<std::int16_t> samples() const
    {
        // Two bytes a sample: 8236 bytes give 4096. Channels stay interleaved.
        std::vector<std::int16_t> out(std::size_t(bytes.size() - 44) / 2);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = qFromLittleEndian<std::int16_t>(bytes.constData() + 44 + 2 * i);
        return out;
    }
    static WavFile read(const QString &path)
    {
        QFile file(path);
        WavFile wav;
        // A file that can't be opened leaves `bytes` empty and reports no error.
        if (file.open(QIODevice::ReadOnly))
            wav.bytes = file.readAll();
        return wav;
    }
};

} // namespace zelm::recording::test
