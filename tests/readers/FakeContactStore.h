/*
 * Serves contact queries from a plain vector that a test fills, so no real address book is needed.
 * The three filtered look-ups go through select and the enumeration walks the vector itself, but
 * both routes bump a counter and then run check, which notes the thread and throws when a failure
 * is set or access is missing. The members are public so that a test can choose the outcome before
 * a call and read the counters afterwards.
 */
#pragma once

#include "readers/contacts/ContactMatcher.h"
#include "readers/contacts/ContactStore.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <optional>

namespace zelm::test {

// An in-memory contact store that follows the store's matching rules and
// counts how often it is read.
class FakeContactStore final : public ContactStore {
public:
    AuthorizationStatus status = AuthorizationStatus::authorized;
    std::vector<Contact> contacts;
    // Every query throws this kind when set.
    std::optional<ContactStoreError::Kind> failure;
    // What requestAccess answers, or throws when unset.
    std::optional<bool> requestAnswer = true;

    // Mutable because the const read methods update them, atomic because a read may come from a
    // worker thread.
    mutable std::atomic<int> enumerations{0};
    mutable std::atomic<int> queries{0};
    mutable std::atomic<bool> readOnMainThread{false};
    int requests = 0;

    AuthorizationStatus authorizationStatus() const override { return status; }

    QCoro::Task<bool> requestAccess() override
    {
        // Counted before the throw, so a prompt that breaks is counted too.
        ++requests;
        if (!requestAnswer)
            throw ContactStoreError(ContactStoreError::Kind::Failed, "the prompt broke");
        // The answer becomes the status: after a grant check lets queries through, after a refusal
        // they throw NotAuthorized.
        status = *requestAnswer ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
        co_return *requestAnswer;
    }

    std::vector<Contact> unifiedContactsMatchingName(const QString &name) const override
    {
        return select(
            [&](const Contact &c) { return ContactMatcher::matchesName(c, ContactMatcher::nameTokens(name)); });
    }
    std::vector<Contact> unifiedContactsMatchingPhoneNumber(const QString &phone) const override
    {
        return select([&](const Contact &c) {
            return std::any_of(c.phoneNumbers.begin(), c.phoneNumbers.end(),
                               [&](const QString &p) { return ContactMatcher::phoneNumbersMatch(p, phone); });
        });
    }
    std::vector<Contact> unifiedContactsMatchingEmailAddress(const QString &email) const override
    {
        return select([&](const Contact &c) {
            return std::any_of(c.emailAddresses.begin(), c.emailAddresses.end(),
                               [&](const QString &e) { return ContactMatcher::emailAddressesMatch(e, email); });
        });
    }
    void enumerateContacts(const std::function<void(const Contact &)> &visit) const override
    {
        ++enumerations;
        check();
        for (const auto &c : contacts)
            visit(c);
    }

private:
    void check() const
    {
        // Once true, the flag stays true whatever thread reads next. A QCoreApplication must exist
        // by now.
        readOnMainThread = readOnMainThread || QThread::currentThread() == QCoreApplication::instance()->thread();
        // A set failure wins over missing access.
        if (failure)
            throw ContactStoreError(*failure, "the store failed");
        if (status != AuthorizationStatus::authorized)
            throw ContactStoreError(ContactStoreError::Kind::NotAuthorized, "no access");
    }
    template <class F>
    std::vector<Contact> select(F &&keep) const
    {
        // Counted before check, so a query that throws still counts.
        ++queries;
        check();
        std::vector<Contact> out;
        for (const auto &c : contacts) {
            if (keep(c))
                out.push_back(c);
        }
        return out;
    }
};

} // namespace zelm::test
