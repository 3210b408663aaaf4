/*
 * Reads one dropped file and builds the script that hands it to the page as an event.
 * readDroppedFile checks that the path is a regular file, then its size, then reads it, and stops
 * at the first failure with the matching outcome. The script is set only when the outcome is
 * Ready.
 */
#include "webview/drop/DroppedFile.h"

#include "webview/policy/ScriptEscaping.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

namespace zelm::webview {

QString maskedFileName(const QString &name)
{
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256);
    // Twelve hex digits of the hash: the same name gives the same mask, so log lines about one
    // file can be matched.
    return QStringLiteral("<mask.hash:%1>").arg(QString::fromLatin1(digest.toHex().left(12)));
}

QString dropMimeType(const QString &fileName)
{
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    // The database answers an unknown extension with its default type, which is reported here as
    // no type.
    if (!type.isValid() || type.isDefault())
        return {};
    return type.name();
}

QString dropEventScript(const QString &event, const QList<std::pair<QString, QString>> &detail)
{
    QString json = QStringLiteral("{");
    for (qsizetype i = 0; i < detail.size(); ++i) {
        if (i > 0)
            json += QLatin1Char(',');
        json += jsStringLiteral(detail[i].first) + QLatin1Char(':') + jsStringLiteral(detail[i].second);
    }
    json += QLatin1Char('}');
    // Both values go in with one arg call, so a "%1" or "%2" inside a file name is not taken for a
    // placeholder.
    return QStringLiteral("window.dispatchEvent(new CustomEvent(%1, {detail: %2}));")
        .arg(jsStringLiteral(event), json);
}

DroppedFile readDroppedFile(const QString &path, std::int64_t limit)
{
    DroppedFile file;
    const QFileInfo info(path);
    const QString name = info.fileName();
    file.maskedName = maskedFileName(name);
    if (!info.exists() || !info.isFile()) {
        file.outcome = DroppedFile::Outcome::Unstatable;
        return file;
    }
    file.size = info.size();
    if (file.size > limit) {
        file.outcome = DroppedFile::Outcome::TooLarge;
        return file;
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        file.outcome = DroppedFile::Outcome::Unreadable;
        return file;
    }
    // The extra byte reveals a file that grew after the size check. With a limit of 100, a file
    // now 500 long yields 101 bytes and is refused with size 101.
    const QByteArray bytes = in.read(limit + 1);
    if (in.error() != QFileDevice::NoError) {
        file.outcome = DroppedFile::Outcome::Unreadable;
        return file;
    }
    if (bytes.size() > limit) {
        file.size = bytes.size();
        file.outcome = DroppedFile::Outcome::TooLarge;
        return file;
    }
    file.size = bytes.size();
    file.mimeType = dropMimeType(name);
    file.script = dropEventScript(QString::fromLatin1(nativeFileDropEvent),
        {{QStringLiteral("name"), name},
            {QStringLiteral("mimeType"), file.mimeType},
            {QStringLiteral("dataBase64"), QString::fromLatin1(bytes.toBase64())}});
    file.outcome = DroppedFile::Outcome::Ready;
    return file;
}

} // namespace zelm::webview
