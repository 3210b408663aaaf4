/*
 * Splits server text with mark tags into plain and highlighted segments, renders them as plain
 * text or HTML, and compares a snippet's words with a title's. Tags are cut out before entities
 * are decoded, so an encoded tag in the text stays text. The snippet comparison uses the same
 * parsing, then splits the plain text into words.
 */
#include "quicklaunch/search/SessionSearchText.h"

#include <QSet>
#include <QTextBoundaryFinder>

namespace zelm::quicklaunch {

QString SessionSearchText::plainText() const
{
    QString out;
    for (const Segment &s : segments)
        out += s.text;
    return out;
}

// The three-value arg() substitutes in one pass, so a "%1" inside the text is left alone. Escaping
// happens here because the segments hold decoded text.
QString SessionSearchText::html(const QColor &highlight, const QColor &foreground) const
{
    QString out;
    for (const Segment &s : segments) {
        if (s.isHighlighted)
            out += QStringLiteral("<span style=\"background-color:%1;color:%2\">%3</span>")
                       .arg(highlight.name(QColor::HexArgb), foreground.name(), s.text.toHtmlEscaped());
        else
            out += s.text.toHtmlEscaped();
    }
    return out;
}

namespace SessionSearchPresentation {

namespace {

// Handles just these five entities and leaves others as they are. "&amp;lt;" becomes "&lt;";
// replacing "&amp;" first would turn it into "<".
QString decodeEntities(QString text)
{
    // "&amp;" last: a doubly encoded entity loses one level only.
    text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

void append(SessionSearchText &out, const QString &raw, bool highlighted)
{
    const QString text = decodeEntities(raw);
    if (text.isEmpty())
        return;
    // Joins neighbours of the same state. In "<mark>a</mark><mark>b</mark>" the empty stretch
    // between is dropped above, leaving one highlighted "ab".
    if (!out.segments.empty() && out.segments.back().isHighlighted == highlighted)
        out.segments.back().text += text;
    else
        out.segments.push_back({text, highlighted});
}

// Counts what a reader sees as characters: "e" followed by a combining accent is one, though it
// takes two code units.
qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool isWordChar(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    // Marks count as word characters, so a decomposed accent does not split its word.
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

} // namespace

// For "a<mark>b</mark>c" the first pass adds "a" and moves past the opening tag, the second adds
// "b" highlighted, and the third finds no tag and adds "c". An unclosed tag highlights to the end,
// and a stray closing tag is just removed. An empty string gives a text without segments.
std::optional<SessionSearchText> highlightedText(const std::optional<QString> &marked)
{
    if (!marked)
        return std::nullopt;
    static const QString open = QStringLiteral("<mark>");
    static const QString close = QStringLiteral("</mark>");
    SessionSearchText out;
    const QString &text = *marked;
    bool on = false;
    qsizetype cursor = 0;
    while (cursor < text.size()) {
        const qsizetype o = text.indexOf(open, cursor);
        const qsizetype c = text.indexOf(close, cursor);
        if (o < 0 && c < 0) {
            append(out, text.mid(cursor), on);
            break;
        }
        // Picks the nearer tag; indexOf gives -1 for an absent one, so that case is tested before
        // comparing positions.
        const bool isOpen = c < 0 || (o >= 0 && o < c);
        const qsizetype at = isOpen ? o : c;
        append(out, text.mid(cursor, at - cursor), on);
        on = isOpen;
        cursor = at + (isOpen ? open.size() : close.size());
    }
    return out;
}

std::vector<QString> words(const QString &text)
{
    std::vector<QString> out;
    const QString lower = text.toLower();
    QString current;
    auto flush = [&] {
        // "The API of v2" yields "the" and "api"; "of" and "v2" are too short.
        if (graphemeCount(current) > 2)
            out.push_back(current);
        current.clear();
    };
    for (qsizetype i = 0; i < lower.size();) {
        // Joins a surrogate pair into one code point, since either half alone would not be classed
        // as a letter.
        const char32_t c = lower.at(i).isHighSurrogate() && i + 1 < lower.size()
                               ? QChar::surrogateToUcs4(lower.at(i), lower.at(i + 1))
                               : char32_t(lower.at(i).unicode());
        const qsizetype width = c > 0xFFFF ? 2 : 1;
        if (isWordChar(c))
            current += lower.mid(i, width);
        else
            flush();
        i += width;
    }
    // Text may end inside a word, with no separator left to store it.
    flush();
    return out;
}

bool snippetRestatesTitle(const std::optional<QString> &snippet, const std::optional<QString> &title)
{
    const std::optional<SessionSearchText> text = highlightedText(snippet);
    if (!text || !title)
        return false;
    const std::vector<QString> snippetWords = words(text->plainText());
    // Also keeps the division below from being 0 by 0.
    if (snippetWords.empty())
        return false;
    QSet<QString> titleWords;
    for (const QString &w : words(*title))
        titleWords.insert(w);
    // Only the first ten words count, repeats included. Of ten, seven in the title are enough; of
    // three, two are not, as 0.67 is below 0.7.
    const std::size_t looked = std::min<std::size_t>(10, snippetWords.size());
    std::size_t inTitle = 0;
    for (std::size_t i = 0; i < looked; ++i)
        inTitle += titleWords.contains(snippetWords[i]) ? 1 : 0;
    return double(inTitle) / double(looked) >= 0.7;
}

} // namespace SessionSearchPresentation
} // namespace zelm::quicklaunch
