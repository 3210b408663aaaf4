/*
 * Turns file paths into attachments for a launcher message, holds the sizes and number of
 * attachments to fixed limits, and words what the user is told about those left out. Reading sorts
 * each path into decoded images, files kept as bytes, or refusals with a reason, and the refusals
 * can then go to the text builder. Reading bounds the size of each file but not how many there
 * are; trimming to the number allowed is a separate step on the collected lists. The functions
 * share no mutable state.
 */
#include "quicklaunch/model/QuickLaunchAttachments.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

namespace zelm::quicklaunch {

const QSet<QString> &allowedDropExtensions()
{
    // Entries are lower case and carry no dot, because extensionOf() produces that form for the
    // lookup. The set is built on the first call and lives until the program ends, so the returned
    // reference stays valid.
    static const QSet<QString> extensions = {
        QStringLiteral("png"),   QStringLiteral("jpg"),    QStringLiteral("jpeg"),    QStringLiteral("gif"),
        QStringLiteral("webp"),  QStringLiteral("heic"),   QStringLiteral("tiff"),    QStringLiteral("svg"),
        QStringLiteral("pdf"),   QStringLiteral("doc"),    QStringLiteral("docx"),    QStringLiteral("xls"),
        QStringLiteral("xlsx"),  QStringLiteral("ppt"),    QStringLiteral("pptx"),    QStringLiteral("txt"),
        QStringLiteral("csv"),   QStringLiteral("md"),     QStringLiteral("html"),    QStringLiteral("rtf"),
        QStringLiteral("json"),  QStringLiteral("eml"),    QStringLiteral("odt"),     QStringLiteral("ods"),
        QStringLiteral("odp"),   QStringLiteral("pages"),  QStringLiteral("numbers"), QStringLiteral("key"),
        QStringLiteral("yaml"),  QStringLiteral("yml"),    QStringLiteral("gdoc"),    QStringLiteral("gsheet"),
        QStringLiteral("gslides"), QStringLiteral("gdraw"),
    };
    return extensions;
}

const QSet<QString> &imageDropExtensions()
{
    // A subset of the accepted extensions: "svg" is absent, so an SVG is attached as bytes and not
    // decoded.
    static const QSet<QString> extensions = {
        QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("gif"),
        QStringLiteral("webp"), QStringLiteral("heic"), QStringLiteral("tiff"),
    };
    return extensions;
}

namespace {

// After the last dot of the name only; a name without one has none.
QString extensionOf(const QString &path)
{
    // Taking the name first keeps a dot in a folder from counting: "/a.b/README" has no extension,
    // while "x.tar.GZ" gives "gz".
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

} // namespace

QString attachmentsLeftOutText(int count)
{
    return QStringLiteral("A message takes at most %1 attachments: %2 more %3 not added.")
        .arg(maxAttachments)
        .arg(count)
        .arg(count == 1 ? QStringLiteral("was") : QStringLiteral("were"));
}

// Images take their places first and files share what is left. With 15 images and 8 files, room is
// 5, three files are dropped and 3 is returned; with 25 images, five of them and every file go.
int keepWithinAttachmentLimit(std::vector<QuickLaunchPastedImage> &images, std::vector<QuickLaunchDroppedFile> &files)
{
    const int before = int(images.size() + files.size());
    if (int(images.size()) > maxAttachments)
        images.resize(std::size_t(maxAttachments));
    // Computed after the images are cut, so it can't be negative; otherwise the erase below would
    // start before the first file.
    const int room = maxAttachments - int(images.size());
    if (int(files.size()) > room)
        files.erase(files.begin() + room, files.end());
    return before - int(images.size() + files.size());
}

QString refusedAttachmentsText(const std::vector<RefusedAttachment> &refused)
{
    // Each reason once, after the names it holds for; a long list is cut.
    constexpr int namesShown = 5;
    // Builds the text for one reason, or an empty string when no file has it. Seven oversized
    // files give five names, then " and 2 more", then the reason in brackets.
    const auto group = [&](RefusedAttachment::Reason reason, const QString &why) -> QString {
        QStringList names;
        int more = 0;
        for (const RefusedAttachment &file : refused) {
            if (file.reason != reason)
                continue;
            if (names.size() < namesShown)
                names << (file.fileName.isEmpty() ? QStringLiteral("a file") : file.fileName);
            else
                ++more;
        }
        if (names.isEmpty())
            return {};
        QString list = names.join(QStringLiteral(", "));
        if (more > 0)
            list += QStringLiteral(" and %1 more").arg(more);
        return list + QStringLiteral(" (") + why + QLatin1Char(')');
    };
    QStringList parts;
    const QString tooLarge = group(RefusedAttachment::Reason::tooLarge,
                                   QStringLiteral("larger than %1 MiB").arg(maxAttachmentBytes / (1024 * 1024)));
    const QString unreadable = group(RefusedAttachment::Reason::unreadable, QStringLiteral("could not be read"));
    // The reasons come out in this fixed order, whatever the order of the refusals.
    for (const QString &part : {tooLarge, unreadable})
        if (!part.isEmpty())
            parts << part;
    if (parts.isEmpty())
        return {};
    return QStringLiteral("Not added: ") + parts.join(QStringLiteral("; ")) + QLatin1Char('.');
}

void refuseOversizedFiles(std::vector<QuickLaunchDroppedFile> &files, std::vector<RefusedAttachment> &refused)
{
    // The predicate records the name before the element is erased. A file of exactly the limit
    // stays, and those kept hold their order.
    std::erase_if(files, [&refused](const QuickLaunchDroppedFile &file) {
        if (file.data.size() <= maxAttachmentBytes)
            return false;
        refused.push_back({file.fileName, RefusedAttachment::Reason::tooLarge});
        return true;
    });
}

bool isAllowedDropFile(const QString &path)
{
    const QString extension = extensionOf(path);
    return !extension.isEmpty() && allowedDropExtensions().contains(extension);
}

ReadAttachments readAttachments(const QStringList &paths, qint64 maxBytes, bool checkExtension)
{
    ReadAttachments out;
    const QMimeDatabase mimes;
    for (const QString &path : paths) {
        if (checkExtension && !isAllowedDropFile(path))
            continue;
        // Taken before any check so that each refusal below can name its file.
        const QString name = QFileInfo(path).fileName();
        QFile file(path);
        // A folder or a missing path ends here as unreadable, before anything is opened.
        if (!QFileInfo(path).isFile()) {
            out.refused.push_back({name, RefusedAttachment::Reason::unreadable});
            continue;
        }
        // The size is checked before opening, so a file already too large is never read into
        // memory.
        if (file.size() > maxBytes) {
            out.refused.push_back({name, RefusedAttachment::Reason::tooLarge});
            continue;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            out.refused.push_back({name, RefusedAttachment::Reason::unreadable});
            continue;
        }
        // Read one byte past the limit: a file that grew meanwhile is refused.
        const QByteArray data = file.read(maxBytes + 1);
        // A failed read can still return an empty or partial array, so the error state decides
        // before the data is used.
        if (file.error() != QFileDevice::NoError) {
            out.refused.push_back({name, RefusedAttachment::Reason::unreadable});
            continue;
        }
        if (data.size() > maxBytes) {
            out.refused.push_back({name, RefusedAttachment::Reason::tooLarge});
            continue;
        }
        const QString extension = extensionOf(path);
        // The extension chooses whether decoding is tried. A decoded image keeps only its pixels,
        // without name or original bytes; one that fails to decode falls through and is attached
        // as a file.
        if (imageDropExtensions().contains(extension)) {
            QImage image;
            if (image.loadFromData(data)) {
                out.images.push_back(image);
                continue;
            }
        }
        // The type of the extension, as the receiving side expects it.
        const QMimeType type = mimes.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
        // The match looks at the name alone, so a text file called "x.pdf" is sent as a PDF.
        const QString mime = type.isValid() && !type.isDefault() ? type.name() : QStringLiteral("application/octet-stream");
        out.files.push_back({QUuid::createUuid(), QUrl::fromLocalFile(path), QFileInfo(path).fileName(), mime, data});
    }
    return out;
}

} // namespace zelm::quicklaunch
