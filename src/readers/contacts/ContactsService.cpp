/*
 * Answers contact searches and lookups without blocking the calling thread. Both public queries
 * first await ensureAccess, then start a job on the private thread pool and await its future; life
 * is checked after these waits, before the service's members are used again. The jobs turn store
 * errors into failure envelopes or unnamed matches instead of letting them out. They read the
 * store without a lock, which relies on the ContactStore rule that queries may run at the same
 * time.
 */
#include "readers/contacts/ContactsService.h"

#include "core/ServiceRoot.h"
#include "readers/contacts/ContactMatcher.h"
#include "readers/contacts/ContactStore.h"
#include "readers/contacts/VCardContactStore.h"
#include "telemetry/Analytics.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace zelm {

namespace {

std::vector<std::string> utf8List(const QStringList &list)
{
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(list.size()));
    for (const QString &s : list)
        out.push_back(s.toStdString());
    return out;
}

} // namespace

ContactsService::ContactsService(ContactStore &store) : m_store(store)
{
    m_workers.setObjectName(QStringLiteral("com.zelm.contacts"));
    // At most two jobs run at once; further ones queue in the pool.
    m_workers.setMaxThreadCount(2);
}

// Jobs hold a plain pointer to the store or to this service, so the members must stay until the
// last job is done.
ContactsService::~ContactsService() { m_workers.waitForDone(); }

ContactsService &ContactsService::shared()
{
    return ServiceRoot::current().instance<ContactsService>(
        [] { return std::make_unique<ContactsService>(VCardContactStore::shared()); });
}

std::string ContactsService::buildDisplayName(const Contact &contact)
{
    return ContactMatcher::displayName(contact).toStdString();
}

QCoro::Task<bool> ContactsService::ensureAccess()
{
    auto life = m_guard.life();
    // Only the undecided state goes on to ask the user; the other three answer at once.
    switch (m_store.authorizationStatus()) {
    case ContactStore::AuthorizationStatus::authorized: co_return true;
    case ContactStore::AuthorizationStatus::denied:
    case ContactStore::AuthorizationStatus::restricted: co_return false;
    case ContactStore::AuthorizationStatus::notDetermined: break;
    }
    try {
        auto request = m_store.requestAccess();
        const bool granted = co_await request;
        life.check();
        co_return granted;
    } catch (const Cancelled &) {
        // Passed on ahead of the general handler, so that an ended call is not logged as a failed
        // request.
        throw;
    } catch (const std::exception &e) {
        telemetry::Analytics::shared().log(
            QStringLiteral("Contacts access request failed: %1").arg(QString::fromUtf8(e.what())),
            telemetry::Analytics::LogLevel::Error, QStringLiteral("contacts"));
    }
    // Reached only after a failed request, which callers then treat like a refusal.
    co_return false;
}

QCoro::Task<ContactSearchResult> ContactsService::searchByName(QString query, std::int64_t limit)
{
    auto life = m_guard.life();
    auto access = ensureAccess();
    const bool granted = co_await access;
    life.check();
    if (!granted)
        co_return ContactSearchResult::failure(noAccessMessage, "NO_ACCESS");
    // Checked after access, so a negative limit without access reports NO_ACCESS. The job depends
    // on this test, since it casts the limit to an unsigned size. Zero is valid and gives an empty
    // list.
    if (limit < 0)
        co_return ContactSearchResult::failure("Invalid limit: must not be negative", "INVALID_PARAM");

    QFuture<ContactSearchResult> future = startSearch(std::move(query), limit);
    ContactSearchResult result = co_await future;
    life.check();
    co_return result;
}

// Outside the coroutines, and awaited into named locals: GCC 12 mis-handles
// lambdas and temporaries that live across a suspension.
QFuture<ContactSearchResult> ContactsService::startSearch(QString query, std::int64_t limit)
{
    ContactStore *store = &m_store;
    return QtConcurrent::run(&m_workers, [store, query, limit]() -> ContactSearchResult {
        try {
            const auto contacts = store->unifiedContactsMatchingName(query);
            std::vector<ContactEntry> entries;
            // The smaller value is chosen in 64 bits before the cast: limit 5 with 3 contacts
            // gives 3, limit 2 gives 2.
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(limit, std::int64_t(contacts.size())));
            entries.reserve(n);
            for (std::size_t i = 0; i < n; ++i)
                entries.push_back({buildDisplayName(contacts[i]), utf8List(contacts[i].phoneNumbers),
                                   utf8List(contacts[i].emailAddresses)});
            return ContactSearchResult::ok(std::move(entries));
        } catch (const ContactStoreError &e) {
            // Missing permission and an unreadable store share the code NO_ACCESS and differ only
            // in the message; Failed goes on to SEARCH_ERROR.
            if (e.kind() != ContactStoreError::Kind::Failed)
                return ContactSearchResult::failure(e.kind() == ContactStoreError::Kind::Unavailable
                                                        ? std::string("Contacts are not available: ") + e.what()
                                                        : std::string(noAccessMessage),
                                                    "NO_ACCESS");
            return ContactSearchResult::failure(std::string("Failed to search contacts: ") + e.what(), "SEARCH_ERROR");
        } catch (const std::exception &e) {
            return ContactSearchResult::failure(std::string("Failed to search contacts: ") + e.what(), "SEARCH_ERROR");
        }
    });
}

// Store errors pass through to startLookup, which catches them for each identifier.
std::optional<std::string> ContactsService::lookupSingleIdentifier(const std::string &identifier) const
{
    const QString id = QString::fromStdString(identifier);
    std::vector<Contact> found;
    // An "@" alone decides the kind of query. "(555) 123-4567" is asked as "5551234567", while "(
    // )" leaves nothing to ask and gives none.
    if (!id.contains(u'@')) {
        const QString phone = QString::fromStdString(ContactMatcher::withoutPhonePunctuation(identifier));
        if (phone.isEmpty())
            return std::nullopt;
        found = m_store.unifiedContactsMatchingPhoneNumber(phone);
    } else {
        found = m_store.unifiedContactsMatchingEmailAddress(id);
    }
    if (found.empty())
        return std::nullopt;
    // Only the first match in the store's order is considered; if it has no name, later matches
    // are not tried.
    std::string name = buildDisplayName(found.front());
    if (name.empty())
        return std::nullopt;
    return name;
}

QCoro::Task<ContactLookupResult> ContactsService::lookupIdentifiers(std::vector<std::string> identifiers)
{
    auto life = m_guard.life();
    auto access = ensureAccess();
    const bool granted = co_await access;
    life.check();
    if (!granted)
        co_return ContactLookupResult::failure(noAccessMessage, "NO_ACCESS");

    QFuture<ContactLookupResult> future = startLookup(std::move(identifiers));
    ContactLookupResult result = co_await future;
    life.check();
    co_return result;
}

QFuture<ContactLookupResult> ContactsService::startLookup(std::vector<std::string> identifiers)
{
    // Capturing this is possible because the destructor waits for the pool; the identifiers are
    // copied into the job.
    return QtConcurrent::run(&m_workers, [this, identifiers]() -> ContactLookupResult {
        // A store that cannot be read at all is no access, not "nobody".
        try {
            // The visitor does nothing; the call is made for the exception it may throw. Errors in
            // the single lookups are swallowed below, so without this an unreadable store would
            // give a successful list of unnamed matches. An error of kind Failed does not stop the
            // lookups.
            m_store.enumerateContacts([](const Contact &) {});
        } catch (const ContactStoreError &e) {
            if (e.kind() != ContactStoreError::Kind::Failed)
                return ContactLookupResult::failure(e.kind() == ContactStoreError::Kind::Unavailable
                                                        ? std::string("Contacts are not available: ") + e.what()
                                                        : std::string(noAccessMessage),
                                                    "NO_ACCESS");
        } catch (const std::exception &) {
        }
        std::vector<ContactMatch> matches;
        matches.reserve(identifiers.size());
        for (const std::string &identifier : identifiers) {
            std::optional<std::string> name;
            try {
                name = lookupSingleIdentifier(identifier);
            } catch (const std::exception &) {
                // A failed query counts as no match.
            }
            // Added even when the query failed, so the answers keep the number and order of the
            // identifiers.
            matches.push_back({identifier, std::move(name)});
        }
        return ContactLookupResult::ok(std::move(matches));
    });
}

} // namespace zelm
