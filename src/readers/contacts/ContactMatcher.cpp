/*
 * Reduces names, phone numbers and e-mail addresses to comparable forms and compares those. A name
 * passes through fold and nameTokens; matchesName expects query words that were made by nameTokens
 * too, since it compares them without folding again. Phone numbers are compared by their digits.
 * The functions keep no state, so calls on several threads do not disturb each other.
 */
#include "readers/contacts/ContactMatcher.h"

namespace zelm {

QString ContactMatcher::fold(const QString &text)
{
    // Decomposition splits an accented letter into its base and combining marks, which the loop
    // then drops: "ë" becomes "e" plus U+0308 and leaves "e".
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        const auto category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
            category == QChar::Mark_Enclosing)
            continue;
        out.append(c);
    }
    return out.toCaseFolded();
}

QStringList ContactMatcher::nameTokens(const QString &text)
{
    const QString folded = fold(text);
    QStringList tokens;
    QString current;
    // Surrogate pairs are letters too: iterate by code point.
    for (qsizetype i = 0; i < folded.size();) {
        char32_t cp = folded.at(i).unicode();
        qsizetype width = 1;
        // An unpaired surrogate keeps width 1 and is no letter or digit, so it ends a word.
        if (folded.at(i).isHighSurrogate() && i + 1 < folded.size() && folded.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(folded.at(i), folded.at(i + 1));
            width = 2;
        }
        if (QChar::isLetterOrNumber(cp)) {
            current.append(folded.mid(i, width));
        } else if (!current.isEmpty()) {
            tokens.append(current);
            current.clear();
        }
        i += width;
    }
    if (!current.isEmpty())
        tokens.append(current);
    return tokens;
}

bool ContactMatcher::matchesName(const Contact &contact, const QStringList &queryTokens)
{
    // Without this an empty query would skip the loop below and match everybody.
    if (queryTokens.isEmpty())
        return false;
    QStringList words;
    for (const QString *part : {&contact.givenName, &contact.familyName, &contact.nickname, &contact.organizationName})
        words += nameTokens(*part);
    // Word order does not matter: "sm jo" finds John Smith, while "jo x" fails on "x".
    for (const QString &q : queryTokens) {
        bool found = false;
        for (const QString &w : words) {
            if (w.startsWith(q)) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

QString ContactMatcher::phoneDigits(const QString &phoneNumber)
{
    QString digits;
    for (qsizetype i = 0; i < phoneNumber.size(); ++i) {
        const int v = phoneNumber.at(i).digitValue();
        if (v >= 0)
            digits.append(QChar(u'0' + v));
    }
    return digits;
}

bool ContactMatcher::phoneNumbersMatch(const QString &a, const QString &b)
{
    const QString da = phoneDigits(a);
    const QString db = phoneDigits(b);
    if (da.isEmpty() || db.isEmpty())
        return false;
    if (da == db)
        return true;
    // 15551234567 and 5551234567 agree in their last ten digits; a seven-digit number matches only
    // its exact equal.
    return da.size() >= 10 && db.size() >= 10 && da.right(10) == db.right(10);
}

bool ContactMatcher::emailAddressesMatch(const QString &a, const QString &b)
{
    return !a.isEmpty() && a.toCaseFolded() == b.toCaseFolded();
}

QString ContactMatcher::displayName(const Contact &contact)
{
    QStringList parts;
    if (!contact.givenName.isEmpty())
        parts.append(contact.givenName);
    if (!contact.familyName.isEmpty())
        parts.append(contact.familyName);
    QString name = parts.join(QLatin1Char(' '));
    // The nickname counts only when both name parts are empty; a name of spaces is not empty and
    // stops the fallback.
    if (name.isEmpty() && !contact.nickname.isEmpty())
        name = contact.nickname;
    if (name.isEmpty() && !contact.organizationName.isEmpty())
        name = contact.organizationName;
    return name;
}

std::string ContactMatcher::withoutPhonePunctuation(std::string_view identifier)
{
    std::string out;
    out.reserve(identifier.size());
    for (char c : identifier) {
        // Filtering by byte keeps UTF-8 intact, as these ASCII characters never occur inside a
        // multi-byte sequence.
        if (c != ' ' && c != '-' && c != '(' && c != ')')
            out.push_back(c);
    }
    return out;
}

} // namespace zelm
