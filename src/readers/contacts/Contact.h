#pragma once

#include <QString>
#include <QStringList>

namespace zelm {

// One person of the contact store, with the fields the readers use.
struct Contact {
    QString identifier;
    QString givenName;
    QString familyName;
    QString nickname;
    QString organizationName;
    QStringList phoneNumbers;   // as entered, in stored order
    QStringList emailAddresses; // as entered, in stored order

    bool operator==(const Contact &) const = default;
};

} // namespace zelm
