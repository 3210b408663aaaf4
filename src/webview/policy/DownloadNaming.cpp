/*
 * Turns a suggested name and an optional MIME type into a file name for a download. The name is
 * cleaned first, gets an extension from the type only when it has none, and is cut to the byte
 * limit last, so that the limit covers the added extension too. Where a step leaves nothing, the
 * fallback name steps in.
 */
#include "webview/policy/DownloadNaming.h"

#include <QMimeDatabase>

namespace zelm::webview {

namespace {

const QString fallbackName = QStringLiteral("download");

bool isUnsafeChar(QChar c)
{
    // Both slashes count on every platform, so "a/b" becomes "a_b". Ordinary spaces belong to
    // another category and pass.
    const auto category = c.category();
    return c == u'/' || c == u'\\' || category == QChar::Other_Control || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

// Text after the last dot, when that dot is neither first nor last.
QString pathExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // "archive.tar.gz" gives "gz", while ".profile" and "name." give nothing.
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot + 1);
}

QString stripLeadingDots(QString name)
{
    qsizetype i = 0;
    while (i < name.size() && name.at(i) == u'.')
        ++i;
    return name.mid(i);
}

QString sanitized(const QString &suggested)
{
    const QString trimmed = suggested.trimmed();
    QString out;
    out.reserve(trimmed.size());
    for (QChar c : trimmed)
        out += isUnsafeChar(c) ? QChar(u'_') : c;
    // Keep what the user can see; lone surrogates cannot be written as UTF-8.
    QString valid;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate()) {
            valid += c;
            valid += out.at(++i);
        } else if (!c.isSurrogate()) {
            valid += c;
        }
    }
    return stripLeadingDots(valid.trimmed()).trimmed();
}

// Drops characters from the end of `base` (never half a surrogate pair)
// until base + "." + ext fits.
QString capped(const QString &name)
{
    // The limit counts UTF-8 bytes, not characters: "é" takes two.
    if (name.toUtf8().size() <= maxFileNameBytes)
        return name;
    QString ext = pathExtension(name);
    // An extension this long is treated as part of the name and cut along with it.
    if (ext.toUtf8().size() > 32)
        ext.clear();
    QString base = ext.isEmpty() ? name : name.left(name.size() - ext.size() - 1);
    // The extra byte is the dot, so "pdf" reserves four bytes.
    const qsizetype extBytes = ext.isEmpty() ? 0 : ext.toUtf8().size() + 1;
    while (!base.isEmpty() && base.toUtf8().size() + extBytes > maxFileNameBytes) {
        base.chop(base.size() >= 2 && base.at(base.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    base = base.trimmed();
    if (base.isEmpty())
        base = fallbackName;
    return ext.isEmpty() ? base : base + u'.' + ext;
}

} // namespace

std::optional<QString> fileExtension(const QString &mimeType)
{
    // Parameters and case are dropped: "Text/HTML; charset=utf-8" becomes "text/html".
    const QString key = mimeType.section(u';', 0, 0).trimmed().toLower();
    if (key.isEmpty() || key == u"application/octet-stream")
        return std::nullopt;
    // Searched before the MIME database, so these types get the same suffix whatever the system's
    // files say.
    static const QList<std::pair<QString, QString>> fixed = {
        {QStringLiteral("text/markdown"), QStringLiteral("md")},
        {QStringLiteral("text/x-markdown"), QStringLiteral("md")},
        {QStringLiteral("text/plain"), QStringLiteral("txt")},
        {QStringLiteral("text/html"), QStringLiteral("html")},
        {QStringLiteral("text/csv"), QStringLiteral("csv")},
        {QStringLiteral("application/json"), QStringLiteral("json")},
    };
    for (const auto &[type, ext] : fixed) {
        if (type == key)
            return ext;
    }
    const QMimeType type = QMimeDatabase().mimeTypeForName(key);
    if (!type.isValid() || type.preferredSuffix().isEmpty())
        return std::nullopt;
    // The suffix comes from system files; it must itself be a safe extension.
    const QString suffix = type.preferredSuffix();
    // The caller adds its own dot, so a suffix of ".md" would give "name..md".
    if (suffix.startsWith(u'.') || suffix.endsWith(u'.'))
        return std::nullopt;
    for (QChar c : suffix) {
        if (isUnsafeChar(c))
            return std::nullopt;
    }
    return suffix;
}

QString downloadFilename(const QString &suggested, const std::optional<QString> &mimeType)
{
    QString name = sanitized(suggested);
    if (name.isEmpty())
        name = fallbackName;
    // An extension already present wins over the type: "a.txt" sent as text/html stays "a.txt".
    if (!pathExtension(name).isEmpty() || !mimeType)
        return capped(name);
    const std::optional<QString> ext = fileExtension(*mimeType);
    if (!ext)
        return capped(name);
    // "report." counts as having no extension and gets here; with text/csv it would otherwise
    // become "report..csv" instead of "report.csv".
    while (name.endsWith(u'.'))
        name.chop(1);
    name = name.trimmed();
    if (name.isEmpty())
        name = fallbackName;
    return capped(name + u'.' + *ext);
}

} // namespace zelm::webview
