#include "readers/contacts/ContactsToolExecutor.h"

#include "core/ServiceRoot.h"
#include "readers/ToolJson.h"
#include "readers/contacts/ContactsService.h"
#include "readers/contacts/LookupContactsParams.h"
#include "readers/contacts/SearchContactsParams.h"

#include <exception>
#include <optional>

namespace zelm {

namespace {

template <class T>
T decode(const QByteArray &bytes)
{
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
    auto life = m_guard.life();
    std::string failure;
    try {
        // Awaited from a named local: GCC 12 mis-handles temporaries that
        // live across a suspension.
        std::optional<QCoro::Task<QByteArray>> task;
        if (toolName == QLatin1String("search_contacts"))
            task.emplace(executeSearchContacts(std::move(parameters)));
        else if (toolName == QLatin1String("lookup_contacts"))
            task.emplace(executeLookupContacts(std::move(parameters)));
        else
            co_return encode(
                ContactSearchResult::failure("Unknown contacts tool: " + toolName.toStdString(), "UNKNOWN_TOOL"));
        QByteArray out = co_await *task;
        life.check();
        co_return out;
    } catch (const Cancelled &) {
        throw;
    } catch (const std::exception &e) {
        failure = e.what();
    }
    try {
        co_return encode(ContactSearchResult::failure("Contacts tool execution failed: " + failure, "EXECUTION_ERROR"));
    } catch (const std::exception &) {
        co_return QByteArray();
    }
}

QCoro::Task<QByteArray> ContactsToolExecutor::executeSearchContacts(QByteArray parameters)
{
    auto life = m_guard.life();
    const auto params = decode<SearchContactsParams>(parameters);
    auto task = m_service.searchByName(QString::fromStdString(params.query), params.limit.value_or(20));
    const auto result = co_await task;
    life.check();
    co_return encode(result);
}

QCoro::Task<QByteArray> ContactsToolExecutor::executeLookupContacts(QByteArray parameters)
{
    auto life = m_guard.life();
    const auto params = decode<LookupContactsParams>(parameters);
    auto task = m_service.lookupIdentifiers(params.identifiers);
    const auto result = co_await task;
    life.check();
    co_return encode(result);
}

} // namespace zelm
