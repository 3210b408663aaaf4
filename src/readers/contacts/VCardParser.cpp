/*
 * Turns the bytes of a vCard file into contacts. logicalLines first rebuilds the lines, parseLine
 * splits each into name, parameters and value, and parse gathers the properties into the card that
 * is open. Values stay bytes while they are decoded and split, and become text last, in toText,
 * which repairs broken UTF-8. Nothing here reports an error: a line without a usable colon or
 * outside a card is passed over.
 */
#include "readers/contacts/VCardParser.h"

#include "readers/Utf8.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace zelm {

namespace {

struct Property {
    QByteArray name; // upper case, without group
    QList<QByteArray> params;
    // Quoted-printable is already decoded here, but backslash escapes are not; splitValue resolves
    // those.
    QByteArray value;
};

bool isQuotedPrintable(const QList<QByteArray> &params)
{
    for (const QByteArray &p : params) {
        const QByteArray up = p.toUpper();
        // vCard 2.1 also allows the bare value without "ENCODING=".
        if (up == "ENCODING=QUOTED-PRINTABLE" || up == "QUOTED-PRINTABLE")
            return true;
    }
    return false;
}

QByteArray decodeQuotedPrintable(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        // Both hex digits must be present: "=C3=A9" becomes the two bytes of "é" in UTF-8, while a
        // "=" without two digits after it is kept as it stands.
        if (in[i] == '=' && i + 2 < in.size()) {
            bool ok = false;
            const int v = in.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out.append(static_cast<char>(v));
                i += 2;
                continue;
            }
        }
        out.append(in[i]);
    }
    return out;
}

// Splits the raw text into logical lines: folded continuations (a line
// break followed by a space or tab) are joined, and quoted-printable soft
// breaks ("=" at the end of a line) too.
QList<QByteArray> logicalLines(QByteArrayView data)
{
    QList<QByteArray> physical;
    qsizetype start = 0;
    // Runs one step past the last byte, so a final line without a line break is taken too. Data
    // that ends in a break yields an extra empty line, which parseLine drops.
    for (qsizetype i = 0; i <= data.size(); ++i) {
        if (i == data.size() || data[i] == '\n') {
            qsizetype end = i;
            if (end > start && data[end - 1] == '\r')
                --end;
            physical.append(data.sliced(start, end - start).toByteArray());
            start = i + 1;
        }
    }
    QList<QByteArray> lines;
    for (qsizetype k = 0; k < physical.size(); ++k) {
        const QByteArray &line = physical[k];
        if (!lines.isEmpty() && !line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
            // Only the one character that marks the fold is removed: "FN:An" followed by " na"
            // gives "FN:Anna".
            lines.last().append(line.mid(1));
            continue;
        }
        lines.append(line);
        // Quoted-printable soft breaks: the next line continues this one.
        while (lines.last().endsWith('=') && k + 1 < physical.size() &&
               lines.last().toUpper().contains("QUOTED-PRINTABLE")) {
            // The loop asks for the encoding's name because a base64 value may also end in "=", as
            // padding, and must not swallow the next line. It repeats, since the appended line can
            // end in a soft break of its own.
            lines.last().chop(1);
            lines.last().append(physical[++k]);
        }
    }
    return lines;
}

std::optional<Property> parseLine(const QByteArray &line)
{
    // The value starts at the first ':' outside a quoted parameter value.
    bool quoted = false;
    qsizetype colon = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    // Covers a line without a colon (-1) and one with nothing before it (0).
    if (colon <= 0)
        return std::nullopt;
    const QByteArray head = line.left(colon);
    Property p;
    p.value = line.mid(colon + 1);
    QList<QByteArray> parts = head.split(';');
    QByteArray name = parts.takeFirst().trimmed();
    const qsizetype dot = name.lastIndexOf('.');
    if (dot >= 0)
        name = name.mid(dot + 1);
    p.name = name.toUpper();
    p.params = parts;
    // Decoded only after the colon was found, so an encoded colon in the value plays no part in
    // the split.
    if (isQuotedPrintable(p.params))
        p.value = decodeQuotedPrintable(p.value);
    return p;
}

QString toText(const QByteArray &bytes)
{
    return QString::fromStdString(
        Utf8::repair(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
}

// Splits on an unescaped separator (none when 0) and resolves the escapes
// \\ \, \; \n.
QStringList splitValue(const QByteArray &raw, char separator)
{
    QStringList out;
    QByteArray current;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // The character after a backslash is taken literally, apart from n, so "Smith\, Jr" stays
        // whole when splitting on a comma. A lone backslash at the end is kept. Going byte by byte
        // suits UTF-8, whose multi-byte characters contain no ASCII bytes.
        if (c == '\\' && i + 1 < raw.size()) {
            const char e = raw[++i];
            current.append(e == 'n' || e == 'N' ? '\n' : e);
        } else if (separator != 0 && c == separator) {
            out.append(toText(current));
            current.clear();
        } else {
            current.append(c);
        }
    }
    // The last piece is added even when empty, so the list has at least one element.
    out.append(toText(current));
    return out;
}

QString singleValue(const QByteArray &raw) { return splitValue(raw, '\0').value(0); }

} // namespace

std::vector<Contact> VCardParser::parse(QByteArrayView data, const QString &source)
{
    std::vector<Contact> out;
    std::optional<Contact> card;
    QString formattedName;
    int index = 0;

    // Completes the open card and stores it; does nothing when none is open, so it can be called
    // at each possible end of a card.
    auto finish = [&]() {
        if (!card)
            return;
        // A card without a structured name is known by its formatted name.
        if (card->givenName.isEmpty() && card->familyName.isEmpty())
            card->givenName = formattedName;
        // The index counts all cards stored so far, with or without UID: a third card without one
        // in "a.vcf" becomes "a.vcf#2". The identifier therefore shifts when cards before it are
        // added or removed.
        if (card->identifier.isEmpty())
            card->identifier = source + QLatin1Char('#') + QString::number(index);
        ++index;
        out.push_back(std::move(*card));
        card.reset();
    };

    for (const QByteArray &line : logicalLines(data)) {
        auto prop = parseLine(line);
        if (!prop)
            continue;
        if (prop->name == "BEGIN" && prop->value.trimmed().toUpper() == "VCARD") {
            // A BEGIN while a card is open ends that card, so a missing END does not merge two
            // people.
            finish();
            card.emplace();
            formattedName.clear();
            continue;
        }
        if (!card)
            continue;
        if (prop->name == "END") {
            finish();
        } else if (prop->name == "N") {
            // The family name comes first: "Doe;John;;;" gives Doe and John. value() answers an
            // empty string for parts that are absent.
            const QStringList n = splitValue(prop->value, ';');
            card->familyName = n.value(0);
            card->givenName = n.value(1);
        } else if (prop->name == "FN") {
            formattedName = singleValue(prop->value);
        } else if (prop->name == "NICKNAME") {
            // The first nickname that is not empty stays, as does the first organization, whereas
            // a repeated N, FN or UID replaces the earlier one.
            if (card->nickname.isEmpty())
                card->nickname = splitValue(prop->value, ',').value(0);
        } else if (prop->name == "ORG") {
            if (card->organizationName.isEmpty())
                card->organizationName = splitValue(prop->value, ';').value(0);
        } else if (prop->name == "TEL") {
            QString tel = singleValue(prop->value);
            // vCard 4.0 may write the number as a URI; only the scheme is cut off, the rest is
            // kept as written.
            if (tel.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
                tel = tel.mid(4);
            if (!tel.isEmpty())
                card->phoneNumbers.append(tel);
        } else if (prop->name == "EMAIL") {
            QString email = singleValue(prop->value);
            if (email.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
                email = email.mid(7);
            if (!email.isEmpty())
                card->emailAddresses.append(email);
        } else if (prop->name == "UID") {
            card->identifier = singleValue(prop->value);
        }
    }
    finish();
    return out;
}

} // namespace zelm
