#pragma once

#include "core/TaskGuard.h"
#include "readers/contacts/Contact.h"
#include "readers/contacts/ContactLookupResult.h"
#include "readers/contacts/ContactSearchResult.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelm {

class ContactStore;

// Answers the agent's two contact questions: people by name, and names for
// phone numbers or e-mail addresses. Entered on the main thread; the store
// is read on a worker. Reads only. A call still running when the service
// goes ends with Cancelled.
class ContactsService {
public:
    static constexpr const char *noAccessMessage =
        "Contacts access not granted. Allow Contacts access when the assistant asks, or set "
        "\"contactsAccessGranted\" to true in its settings.";

    // `store` must outlive the service.
    explicit ContactsService(ContactStore &store);
    ~ContactsService();
    ContactsService(const ContactsService &) = delete;
    ContactsService &operator=(const ContactsService &) = delete;

    static ContactsService &shared();

    // Whether the contacts may be read, asking the user when undecided.
    QCoro::Task<bool> ensureAccess();
    // The first `limit` people whose name matches, in the store's order.
    QCoro::Task<ContactSearchResult> searchByName(QString query, std::int64_t limit);
    // One match per identifier, in order, duplicates kept.
    QCoro::Task<ContactLookupResult> lookupIdentifiers(std::vector<std::string> identifiers);

    static std::string buildDisplayName(const Contact &contact);

private:
    QFuture<ContactSearchResult> startSearch(QString query, std::int64_t limit);
    QFuture<ContactLookupResult> startLookup(std::vector<std::string> identifiers);
    std::optional<std::string> lookupSingleIdentifier(const std::string &identifier) const;

    ContactStore &m_store;
    QThreadPool m_workers;
    TaskGuard m_guard;
};

} // namespace zelm
