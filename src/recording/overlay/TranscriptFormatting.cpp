/*
 * Rebuilds a transcript from its words: the text is split at whitespace, joined again with a
 * paragraph break after each sentence end, then cleaned up by two regular expressions. Line breaks
 * of the input do not survive the split.
 */
#include "recording/overlay/TranscriptFormatting.h"

#include <QRegularExpression>
#include <QStringList>

namespace zelm::recording::TranscriptFormatting {

namespace {
const QString paragraphBreak = QStringLiteral("\n\n");

// The whitespace matched includes newlines, so a punctuation mark standing alone is pulled back
// over a paragraph break: "Hi. !" is first joined as "Hi.", a blank line and "!", then becomes
// "Hi.!".
QString tightenPunctuationSpacing(const QString &text)
{
    static const QRegularExpression spaceBeforePunctuation(QStringLiteral("\\s+([,.;!?])"));
    QString out = text;
    return out.replace(spaceBeforePunctuation, QStringLiteral("\\1"));
}

QString collapseExcessNewlines(const QString &text)
{
    static const QRegularExpression newlines(QStringLiteral("\n{3,}"));
    QString out = text;
    return out.replace(newlines, paragraphBreak);
}
} // namespace

QString formatForDisplay(const QString &text)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    const QStringList words = text.trimmed().split(whitespace, Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QString();
    QString joined;
    for (const QString &word : words) {
        // A new paragraph must not begin with a space.
        if (!joined.isEmpty() && !joined.endsWith(paragraphBreak))
            joined += QLatin1Char(' ');
        joined += word;
        const bool sentenceEnd = word.endsWith(QLatin1Char('.')) || word.endsWith(QLatin1Char('!'))
                                 || word.endsWith(QLatin1Char('?'));
        if (sentenceEnd && !word.endsWith(QStringLiteral("...")))
            joined += paragraphBreak;
    }
    // The final trim removes the break that follows a closing sentence.
    return collapseExcessNewlines(tightenPunctuationSpacing(joined)).trimmed();
}

} // namespace zelm::recording::TranscriptFormatting
