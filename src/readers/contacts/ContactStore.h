#pragma once

#include "readers/contacts/Contact.h"
#include "readers/contacts/ContactStoreError.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <vector>

namespace zelm {

// The user's address book as the contacts tools and the name resolver see
// it. Queries never change a contact.
//
// Matching rules every implementation follows:
// - name: each word of the query is the beginning of a word of the given
//   name, family name, nickname or organization, ignoring case and
//   diacritics; a query without words matches nobody.
// - phone: the digits of both numbers are equal, or both have at least ten
//   digits and their last ten are equal.
// - e-mail: the whole address, ignoring case.
class ContactStore {
public:
    enum class AuthorizationStatus { notDetermined, restricted, denied, authorized };

    virtual ~ContactStore() = default;

    // Main thread.
    virtual AuthorizationStatus authorizationStatus() const = 0;
    // Main thread. Asks the user when undecided; answers whether access is
    // granted. Throws ContactStoreError when the request itself fails.
    virtual QCoro::Task<bool> requestAccess() = 0;

    // The queries below run on any thread, at the same time as each other.
    // They throw ContactStoreError (NotAuthorized without access, Unavailable
    // when the store cannot be read). Results come in the store's order.
    virtual std::vector<Contact> unifiedContactsMatchingName(const QString &name) const = 0;
    virtual std::vector<Contact> unifiedContactsMatchingPhoneNumber(const QString &phoneNumber) const = 0;
    virtual std::vector<Contact> unifiedContactsMatchingEmailAddress(const QString &emailAddress) const = 0;
    virtual void enumerateContacts(const std::function<void(const Contact &)> &visit) const = 0;
};

} // namespace zelm
