// What the dynamic linker maps when the app starts: the libraries named in the
// binary's dynamic section (DT_NEEDED). FFmpeg and libheif are opened on
// first use instead; linked, they and their codecs' libraries (x264, x265,
// aom, dav1d, ...) were mapped and relocated at every launch.
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>

namespace {

template <class T>
bool readAt(const QByteArray &file, quint64 offset, T &out)
{
    if (offset > quint64(file.size()) || quint64(file.size()) - offset < sizeof(T))
        return false;
    std::memcpy(&out, file.constData() + offset, sizeof(T));
    return true;
}

// The DT_NEEDED entries of a 64-bit ELF file, or an error.
QStringList neededLibraries(const QString &path, QString *error)
{
    QFile binary(path);
    if (!binary.open(QIODevice::ReadOnly)) {
        *error = binary.errorString();
        return {};
    }
    const QByteArray file = binary.readAll();
    Elf64_Ehdr header{};
    if (!readAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64) {
        *error = QStringLiteral("not a 64-bit ELF file");
        return {};
    }
    for (quint64 i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr dynamic{};
        if (!readAt(file, header.e_shoff + i * header.e_shentsize, dynamic)) {
            *error = QStringLiteral("section header out of the file");
            return {};
        }
        if (dynamic.sh_type != SHT_DYNAMIC)
            continue;
        Elf64_Shdr strings{};
        if (!readAt(file, header.e_shoff + quint64(dynamic.sh_link) * header.e_shentsize, strings)) {
            *error = QStringLiteral("string table header out of the file");
            return {};
        }
        QStringList needed;
        for (quint64 offset = 0; offset + sizeof(Elf64_Dyn) <= dynamic.sh_size; offset += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry{};
            if (!readAt(file, dynamic.sh_offset + offset, entry) || entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag != DT_NEEDED)
                continue;
            const quint64 name = strings.sh_offset + entry.d_un.d_val;
            if (name >= quint64(file.size())) {
                *error = QStringLiteral("library name out of the file");
                return {};
            }
            needed << QString::fromLatin1(file.constData() + name);
        }
        return needed;
    }
    *error = QStringLiteral("no dynamic section");
    return {};
}

TEST(LinkedLibrariesTest, TheAppDoesNotLinkTheLibrariesItOpensOnFirstUse)
{
    QString error;
    const QStringList needed = neededLibraries(QStringLiteral(ZELM_APP_BINARY), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // The reading is right: what the app does link is there.
    EXPECT_TRUE(needed.contains(QStringLiteral("libQt6Core.so.6"))) << needed.join(u' ').toStdString();

    for (const char *lazy : {"libavformat.so", "libavcodec.so", "libswresample.so", "libavutil.so", "libheif.so"})
        for (const QString &library : needed)
            EXPECT_FALSE(library.startsWith(QLatin1String(lazy)))
                << library.toStdString() << " is linked; it is meant to be opened on first use";
}

} // namespace
