#pragma once

#include "core/TaskGuard.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace zelm {

class ContactsService;

// The entry of "search_contacts" and "lookup_contacts": decodes the
// parameters, asks the contacts service and answers the encoded envelope.
// Main thread; never fails (a call still running when the executor goes ends
// with Cancelled).
class ContactsToolExecutor {
public:
    explicit ContactsToolExecutor(ContactsService &service);

    static ContactsToolExecutor &shared();

    QCoro::Task<QByteArray> execute(QString toolName, QByteArray parameters);

private:
    QCoro::Task<QByteArray> executeSearchContacts(QByteArray parameters);
    QCoro::Task<QByteArray> executeLookupContacts(QByteArray parameters);

    ContactsService &m_service;
    TaskGuard m_guard;
};

} // namespace zelm
