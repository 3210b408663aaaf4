/*
 * Counts and cuts text by grapheme cluster, for QString and for UTF-8 input. Plain ASCII takes a
 * shortcut through ordinary sizes and substrings; other text is walked with QTextBoundaryFinder.
 * The UTF-8 overloads convert to QString for that walk and convert cuts back, so the cutting rules
 * live in the QString versions.
 */
#include "readers/GraphemeText.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace zelm {

namespace {

// Plain ASCII without a carriage return has one character per byte; it is
// by far the common case for identifiers.
bool isSimpleAscii(QStringView text)
{
    // A carriage return is excluded because CR LF forms one cluster: "a\r\n" is three code units
    // but two characters.
    for (QChar c : text) {
        if (c.unicode() >= 0x80 || c.unicode() == u'\r')
            return false;
    }
    return true;
}

bool isSimpleAscii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r')
            return false;
    }
    return true;
}

} // namespace

qsizetype GraphemeText::count(const QString &text)
{
    if (isSimpleAscii(QStringView(text)))
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype n = 0;
    while (finder.toNextBoundary() != -1)
        ++n;
    return n;
}

qsizetype GraphemeText::count(std::string_view utf8)
{
    if (isSimpleAscii(utf8))
        return static_cast<qsizetype>(utf8.size());
    return count(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

QString GraphemeText::left(const QString &text, qsizetype n)
{
    if (n <= 0)
        return {};
    if (isSimpleAscii(QStringView(text)))
        return text.left(n);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype pos = 0;
    while (seen < n) {
        const qsizetype next = finder.toNextBoundary();
        // -1 means the text ran out before n characters, so all of it is returned.
        if (next == -1)
            return text;
        pos = next;
        ++seen;
    }
    return text.left(pos);
}

QString GraphemeText::right(const QString &text, qsizetype n)
{
    if (n <= 0)
        return {};
    if (isSimpleAscii(QStringView(text)))
        return text.right(n);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The walk runs backwards. With three characters and n = 2, pos stops at the start of the
    // second one and mid(pos) returns the last two.
    finder.toEnd();
    qsizetype seen = 0;
    qsizetype pos = text.size();
    while (seen < n) {
        const qsizetype prev = finder.toPreviousBoundary();
        if (prev == -1)
            return text;
        pos = prev;
        ++seen;
    }
    return text.mid(pos);
}

std::string GraphemeText::left(std::string_view utf8, qsizetype n)
{
    if (n <= 0)
        return {};
    if (isSimpleAscii(utf8))
        return std::string(utf8.substr(0, static_cast<std::size_t>(n)));
    return left(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())), n).toStdString();
}

std::string GraphemeText::right(std::string_view utf8, qsizetype n)
{
    if (n <= 0)
        return {};
    if (isSimpleAscii(utf8)) {
        // k is capped at the size; otherwise size - k would wrap around for an n larger than the
        // text.
        const std::size_t k = std::min(utf8.size(), static_cast<std::size_t>(n));
        return std::string(utf8.substr(utf8.size() - k));
    }
    return right(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())), n).toStdString();
}

} // namespace zelm
