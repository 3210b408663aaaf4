/*
 * Reads a Sparkle update feed and picks the update to offer. Parsing walks the XML, turns each
 * item element into a record and keeps those with a fetchable address and a build version. The
 * selection then scans such a list for the highest build above the running one, ranked by the
 * version comparison at the end. No state is kept between calls; the steps meet only through the
 * returned list.
 */
#include "updates/Appcast.h"

#include <QStringList>
#include <QXmlStreamReader>

namespace zelm::updates {

namespace {

const QString sparkleNamespace = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

// Matches by namespace or by literal prefix, so a feed may bind another prefix to the namespace,
// or bind `sparkle:` to a different one.
bool isSparkle(const QXmlStreamReader &reader, QLatin1String name)
{
    return reader.name() == name &&
           (reader.namespaceUri() == sparkleNamespace || reader.qualifiedName() == QLatin1String("sparkle:") + name);
}

// The namespaced attribute wins over the literal prefix; with neither present the result is an
// empty string.
QString sparkleAttribute(const QXmlStreamAttributes &attributes, const QString &name)
{
    if (attributes.hasAttribute(sparkleNamespace, name))
        return attributes.value(sparkleNamespace, name).toString();
    return attributes.value(QStringLiteral("sparkle:") + name).toString();
}

// Expects the reader on the item's start tag and leaves it on the matching end tag. Each branch
// must consume its whole child, because a child left unread would let its own end tag finish the
// loop early.
AppcastItem readItem(QXmlStreamReader &reader)
{
    AppcastItem item;
    QString elementVersion;
    QString elementShortVersion;
    QString enclosureVersion;
    QString enclosureShortVersion;
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("title") && reader.namespaceUri().isEmpty()) {
            item.title = reader.readElementText().trimmed();
        } else if (isSparkle(reader, QLatin1String("version"))) {
            elementVersion = reader.readElementText().trimmed();
        } else if (isSparkle(reader, QLatin1String("shortVersionString"))) {
            elementShortVersion = reader.readElementText().trimmed();
        } else if (isSparkle(reader, QLatin1String("minimumSystemVersion"))) {
            item.minimumSystemVersion = reader.readElementText().trimmed();
        } else if (reader.name() == QLatin1String("enclosure")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            item.fileUrl = QUrl(attributes.value(QStringLiteral("url")).toString().trimmed(), QUrl::StrictMode);
            bool ok = false;
            // A missing, non-numeric or negative length leaves the item's length untouched.
            const qint64 length = attributes.value(QStringLiteral("length")).toLongLong(&ok);
            if (ok && length >= 0)
                item.length = length;
            enclosureVersion = sparkleAttribute(attributes, QStringLiteral("version")).trimmed();
            enclosureShortVersion = sparkleAttribute(attributes, QStringLiteral("shortVersionString")).trimmed();
            const QString signature = sparkleAttribute(attributes, QStringLiteral("edSignature")).trimmed();
            // An invalid character makes the decoding fail as a whole, so the signature field is
            // never filled with a partial result.
            const auto decoded = QByteArray::fromBase64Encoding(signature.toLatin1(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            if (decoded)
                item.signature = decoded.decoded;
            reader.skipCurrentElement();
        } else {
            reader.skipCurrentElement();
        }
    }
    // Child elements outrank enclosure attributes. Choosing after the loop makes their order
    // within the item irrelevant.
    item.buildVersion = !elementVersion.isEmpty() ? elementVersion : enclosureVersion;
    item.displayVersion = !elementShortVersion.isEmpty() ? elementShortVersion : enclosureShortVersion;
    if (item.displayVersion.isEmpty())
        item.displayVersion = item.buildVersion;
    return item;
}

} // namespace

std::vector<AppcastItem> Appcast::parse(const QByteArray &xml, QString *error)
{
    std::vector<AppcastItem> items;
    QXmlStreamReader reader(xml);
    // An XML error also makes atEnd true, so the error check after the loop has to tell a broken
    // feed from a finished one.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("item")) {
            AppcastItem item = readItem(reader);
            const QString scheme = item.fileUrl.scheme();
            // QUrl keeps schemes in lower case, so an address written with `HTTPS` passes as well.
            const bool fetchable = item.fileUrl.isValid() && !item.fileUrl.host().isEmpty() &&
                                   (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
            if (fetchable && !item.buildVersion.isEmpty())
                items.push_back(std::move(item));
        }
    }
    // A feed that breaks halfway yields no items, even when some were read before the break.
    if (reader.hasError()) {
        if (error)
            *error = reader.errorString();
        return {};
    }
    if (error)
        error->clear();
    return items;
}

std::optional<AppcastItem> Appcast::newestUpdate(const std::vector<AppcastItem> &items, const QString &currentBuild)
{
    std::optional<AppcastItem> best;
    for (const AppcastItem &item : items) {
        if (compareVersions(item.buildVersion, currentBuild) <= 0)
            continue;
        // Strictly greater, so of two items with equal builds the earlier one in the list stays.
        if (!best || compareVersions(item.buildVersion, best->buildVersion) > 0)
            best = item;
    }
    return best;
}

// Compares the dot-separated parts from the left, and the first difference decides. 1.10 ranks
// above 1.9 because 10 > 9, and 1.2 equals 1.2.0 because a missing part counts as 0.
int Appcast::compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    const qsizetype count = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        const QString l = i < left.size() ? left.at(i) : QStringLiteral("0");
        const QString r = i < right.size() ? right.at(i) : QStringLiteral("0");
        bool lOk = false;
        bool rOk = false;
        const qulonglong ln = l.toULongLong(&lOk);
        const qulonglong rn = r.toULongLong(&rOk);
        if (lOk && rOk) {
            if (ln != rn)
                return ln < rn ? -1 : 1;
            continue;
        }
        // Unless both parts are numbers they are compared as text, so `2b` ranks above `2` and
        // also above `10`.
        const int text = l.compare(r);
        if (text != 0)
            return text < 0 ? -1 : 1;
    }
    return 0;
}

} // namespace zelm::updates
