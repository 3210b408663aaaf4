/*
 * Finds a MIME type in two stages: the file name's extension is looked up in Qt's database, and
 * only if that yields nothing are the first bytes compared with known signatures. The name wins
 * even when the content disagrees.
 */
#include "feedback/FeedbackMimeType.h"

#include <QMimeDatabase>

#include <algorithm>
#include <array>
#include <string_view>

namespace zelm::feedback {

namespace {

const QString octetStream = QStringLiteral("application/octet-stream");

// ISO base media files ("ftyp" at byte 4) by their major brand at bytes 8-11.
QString mimeTypeForBrand(std::string_view brand)
{
    struct Entry {
        std::string_view brand;
        const char *mimeType;
    };
    // Brands are compared exactly, with case and padding: "qt  " needs its two spaces. The array
    // size must be kept in step with the entries.
    static constexpr std::array<Entry, 27> table{{
        {"heic", "image/heic"},         {"heix", "image/heic"},         {"heim", "image/heic"},
        {"heis", "image/heic"},         {"hevc", "image/heic-sequence"}, {"hevx", "image/heic-sequence"},
        {"mif1", "image/heif"},         {"msf1", "image/heif-sequence"}, {"avif", "image/avif"},
        {"avis", "image/avif-sequence"}, {"qt  ", "video/quicktime"},   {"M4A ", "audio/mp4"},
        {"M4B ", "audio/mp4"},          {"M4V ", "video/mp4"},          {"isom", "video/mp4"},
        {"iso2", "video/mp4"},          {"iso4", "video/mp4"},          {"iso5", "video/mp4"},
        {"iso6", "video/mp4"},          {"mp41", "video/mp4"},          {"mp42", "video/mp4"},
        {"avc1", "video/mp4"},          {"dash", "video/mp4"},          {"3gp4", "video/3gpp"},
        {"3gp5", "video/3gpp"},         {"3gp6", "video/3gpp"},         {"3g2a", "video/3gpp2"},
    }};
    for (const Entry &entry : table) {
        if (entry.brand == brand)
            return QString::fromLatin1(entry.mimeType);
    }
    return octetStream;
}

} // namespace

QString FeedbackMimeType::of(const QByteArray &data, const std::optional<QString> &fileName)
{
    if (fileName) {
        // Empty pieces are dropped, so "photo.JPG." still gives "jpg" and "archive.tar.gz" gives
        // "gz". A name without a dot is one piece and is tried as an extension itself.
        const QStringList pieces = fileName->split(QLatin1Char('.'), Qt::SkipEmptyParts);
        if (!pieces.isEmpty()) {
            // Looked up as an extension only: a bare "README" must not match
            // the database's whole-name patterns.
            const QString extension = pieces.last().toLower();
            const QMimeDatabase database;
            const QList<QMimeType> types = database.mimeTypesForFileName(QStringLiteral("file.") + extension);
            if (!types.isEmpty() && !types.first().name().isEmpty())
                return types.first().name();
        }
    }

    // Capped at the 12 bytes the checks can use, so n == 12 below means "at least 12 bytes". Each
    // length check must come before the bytes it covers are read.
    const qsizetype n = std::min<qsizetype>(data.size(), 12);
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(data[i]); };
    if (n < 3)
        return octetStream;
    // A first byte of 0x89 rules out JPEG and GIF, so those tests are skipped, but the brand check
    // still follows.
    const bool pngLead = n >= 4 && byte(0) == 0x89;
    if (pngLead && byte(1) == 'P' && byte(2) == 'N' && byte(3) == 'G')
        return QStringLiteral("image/png");
    if (!pngLead) {
        if (byte(0) == 0xFF && byte(1) == 0xD8 && byte(2) == 0xFF)
            return QStringLiteral("image/jpeg");
        // Although three letters are compared, at least six bytes are required: "GIF89" alone is
        // reported as octet-stream.
        if (n < 6)
            return octetStream;
        if (byte(0) == 'G' && byte(1) == 'I' && byte(2) == 'F')
            return QStringLiteral("image/gif");
    }
    // With "ftyp" at bytes 4-7 and "heic" at bytes 8-11 the answer is "image/heic"; an unlisted
    // brand gives octet-stream.
    if (n == 12 && data.mid(4, 4) == "ftyp")
        return mimeTypeForBrand(std::string_view(data.constData() + 8, 4));
    return octetStream;
}

} // namespace zelm::feedback
