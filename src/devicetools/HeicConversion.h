#pragma once

#include <QByteArray>

#include <optional>

namespace zelm::devicetools {

class HeifLibrary;

// The primary image of a HEIC or HEIF file as JPEG (quality 85); empty when
// the bytes cannot be decoded or encoded, or libheif cannot be loaded.
std::optional<QByteArray> heicToJpeg(const QByteArray &heic);
// The same with libheif from `libheif` rather than the process's own.
std::optional<QByteArray> heicToJpeg(const QByteArray &heic, HeifLibrary &libheif);

} // namespace zelm::devicetools
