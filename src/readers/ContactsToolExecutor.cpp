/*
 * Runs a contacts tool by name: the JSON parameters are decoded into a typed record, the contacts
 * service is awaited, and its result envelope goes back as JSON bytes. execute picks the coroutine
 * by the exact tool name. A std::exception thrown while decoding or searching surfaces at the
 * awaited task and is turned into a failure envelope there.
 */
#include "readers/ContactsToolExecutor.h"

#include "readers/ContactsService.h"
#include "readers/ContactsTools.h"

#include <exception>

namespace zelm {

namespace {

// Decoding starts with an empty path, so an error names the member from the top of the parameters.
template <class T>
T decode(const QByteArray &bytes)
{
    coding::Path path;
    return T::fromJsonValue(
        jsonfields::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))), path);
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
    static ContactsToolExecutor executor(ContactsService::shared());
    return executor;
}

QCoro::Task<QByteArray> ContactsToolExecutor::execute(QString toolName, QByteArray parameters)
{
    // Tasks are awaited from named locals: GCC 12 mis-handles temporaries
    // that live across a suspension.
    std::string failure;
    try {
        if (toolName == QLatin1String("search_contacts")) {
            auto task = executeSearchContacts(std::move(parameters));
            QByteArray out = co_await task;
            co_return out;
        }
        if (toolName == QLatin1String("lookup_contacts")) {
            auto task = executeLookupContacts(std::move(parameters));
            QByteArray out = co_await task;
            co_return out;
        }
        co_return encode(
            ContactSearchResult::failure("Unknown contacts tool: " + toolName.toStdString(), "UNKNOWN_TOOL"));
    } catch (const std::exception &e) {
        // The message is only kept here. The envelope is built below under its own try, so a throw
        // while encoding ends in an empty byte array instead of leaving the coroutine.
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
    const auto params = decode<ContactsTools::SearchContactsParams>(parameters);
    // A call without a limit asks for 20 matches.
    auto task = m_service.searchByName(QString::fromStdString(params.query), params.limit.value_or(20));
    const auto result = co_await task;
    co_return encode(result);
}

QCoro::Task<QByteArray> ContactsToolExecutor::executeLookupContacts(QByteArray parameters)
{
    const auto params = decode<ContactsTools::LookupContactsParams>(parameters);
    auto task = m_service.lookupIdentifiers(params.identifiers);
    const auto result = co_await task;
    co_return encode(result);
}

} // namespace zelm
