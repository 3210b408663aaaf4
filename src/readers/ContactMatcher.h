#pragma once

#include "readers/Contact.h"

#include <QString>
#include <QStringList>

namespace zelm {

// The matching rules of the contact store (see ContactStore).
class ContactMatcher {
public:
    // Case folded, diacritics removed ("Zoë" -> "zoe").
    static QString fold(const QString &text);
    // The folded words of a text: runs of letters and digits.
    static QStringList nameTokens(const QString &text);
    static bool matchesName(const Contact &contact, const QStringList &queryTokens);

    // The decimal digits of a phone number, in any script, as ASCII.
    static QString phoneDigits(const QString &phoneNumber);
    static bool phoneNumbersMatch(const QString &a, const QString &b);
    static bool emailAddressesMatch(const QString &a, const QString &b);

    // Given and family name joined by one space, else the nickname, else the
    // organization, else "". Nothing is trimmed.
    static QString displayName(const Contact &contact);
};

} // namespace zelm
