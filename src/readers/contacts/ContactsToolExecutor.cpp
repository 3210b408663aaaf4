/*
 * Turns a tool call, given as a name and raw JSON bytes, into a contacts service query and the
 * result back into JSON bytes. execute hands the call to the common dispatcher with a table of two
 * routes. The chosen route decodes its parameters, awaits the service and encodes the result. Both
 * routes take a life token from m_guard before they suspend and check it when they resume.
 */
#include "readers/contacts/ContactsToolExecutor.h"

#include "core/ServiceRoot.h"
#include "readers/ToolDispatch.h"
#include "readers/ToolJson.h"
#include "readers/contacts/ContactsService.h"
#include "readers/contacts/LookupContactsParams.h"
#include "readers/contacts/SearchContactsParams.h"

#include <array>
#include <optional>

namespace zelm {

namespace {

template <class T>
T decode(const QByteArray &bytes)
{
    // The view borrows the bytes, so they must outlive the decode; passing the size keeps a zero
    // byte from ending the text early.
    return toolJson::decode<T>(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

template <class Envelope>
QByteArray encode(const Envelope &envelope)
{
    const std::string json = envelope.toJson();
    return QByteArray(json.data(), static_cast<qsizetype>(json.size()));
}

} // namespace

ContactsToolExecutor::ContactsToolExecutor(ContactsService &service) : m_service(service) {}

ContactsToolExecutor &ContactsToolExecutor::shared()
{
    return ServiceRoot::current().instance<ContactsToolExecutor>(
        [] { return std::make_unique<ContactsToolExecutor>(ContactsService::shared()); });
}

QCoro::Task<QByteArray> ContactsToolExecutor::execute(QString toolName, QByteArray parameters)
{
    // Static, because execute is no coroutine: it returns while the task may still be running, and
    // the table must still be there.
    static constexpr std::array<readers::ToolRoute<ContactsToolExecutor>, 2> routes{{
        {"search_contacts", &ContactsToolExecutor::executeSearchContacts},
        {"lookup_contacts", &ContactsToolExecutor::executeLookupContacts},
    }};
    const readers::ToolFailureWording wording{"Unknown contacts tool: ", "Contacts tool execution failed: "};
    return readers::dispatchTool<ContactsToolExecutor>(*this, m_guard, routes, wording, std::move(toolName),
                                                       std::move(parameters));
}

QCoro::Task<QByteArray> ContactsToolExecutor::executeSearchContacts(QByteArray parameters)
{
    auto life = m_guard.life();
    const auto params = decode<SearchContactsParams>(parameters);
    // Only an absent limit becomes 20; an explicit 0 or a negative number reaches the service
    // unchanged.
    auto task = m_service.searchByName(QString::fromStdString(params.query), params.limit.value_or(20));
    const auto result = co_await task;
    life.check();
    co_return encode(result);
}

QCoro::Task<QByteArray> ContactsToolExecutor::executeLookupContacts(QByteArray parameters)
{
    auto life = m_guard.life();
    const auto params = decode<LookupContactsParams>(parameters);
    // params lives in the coroutine frame, so the identifiers stay valid during the await even if
    // the service only refers to them.
    auto task = m_service.lookupIdentifiers(params.identifiers);
    const auto result = co_await task;
    life.check();
    co_return encode(result);
}

} // namespace zelm
