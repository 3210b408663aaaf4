#pragma once

#include <QByteArray>

#include <optional>

namespace zelm::devicetools {

// The primary image of a HEIC or HEIF file as JPEG (quality 85); empty when
// the bytes cannot be decoded or encoded.
std::optional<QByteArray> heicToJpeg(const QByteArray &heic);

} // namespace zelm::devicetools
