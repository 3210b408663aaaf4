#pragma once

#include "readers/contacts/Contact.h"

#include <QString>
#include <QStringList>

#include <string>
#include <string_view>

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
    // Without " ", "-", "(" and ")": how a phone number is looked up, by
    // the contacts tools and by conversation identifiers alike. "+" and
    // letter case stay.
    static std::string withoutPhonePunctuation(std::string_view identifier);

    // Given and family name joined by one space, else the nickname, else the
    // organization, else "". Nothing is trimmed.
    static QString displayName(const Contact &contact);
};

} // namespace zelm
