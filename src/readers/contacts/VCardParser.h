#pragma once

#include "readers/contacts/Contact.h"

#include <QByteArrayView>
#include <QString>

#include <vector>

namespace zelm {

// Reads the people of a vCard file (versions 2.1, 3.0 and 4.0): N, FN,
// NICKNAME, ORG, TEL, EMAIL and UID, with folded lines, escapes, groups
// ("item1.TEL") and quoted-printable values. Anything else is ignored; a
// card without END is still read.
class VCardParser {
public:
    // `source` names the file, for identifiers of cards without UID.
    static std::vector<Contact> parse(QByteArrayView data, const QString &source);
};

} // namespace zelm
