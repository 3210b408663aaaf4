#pragma once

// What the generated typed calls share: placing argument values, running a
// mutation or action on the main thread, opening a query, and keeping secret
// argument values out of the errors that leave a call. Included by the
// generated call definitions only.

#include "backend/realtime/ConvexClient.h"
#include "backend/realtime/ResultDecoding.h"
#include "core/MainThreadHop.h"
#include "core/json/Codec.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelm::api::calls {

// Argument values that need more than AnyCodable's own conversion.

template <coding::StringEnum E>
AnyCodable enumValue(E value)
{
    return AnyCodable(std::string(coding::rawValue(value)));
}

// A record travels as the JSON object of its own encoding.
AnyCodable encodedValue(const std::string &json);

template <class R>
AnyCodable recordValue(const R &record)
{
    return encodedValue(coding::encodeJson(record));
}

template <class R>
AnyCodable recordArray(const std::vector<R> &records)
{
    return encodedValue(coding::encodeJson(records));
}

AnyCodable stringMap(std::map<std::string, std::string> &&map);

// Out of line, so that the 311 definitions stay small.
void put(AnyCodable::Object &object, const char *key, AnyCodable &&value);

// Keys of the arguments whose values are credentials.
using SecretKeys = std::initializer_list<std::string_view>;
// The text of those arguments' values, to keep out of errors.
using SecretValues = std::vector<std::string>;

SecretValues secretValues(const AnyCodable::Object &args, SecretKeys keys);
// The same failure with every secret value masked out of its text and data;
// `error` itself when it carries none.
std::exception_ptr withoutSecrets(std::exception_ptr error, const SecretValues &secrets);

enum class CallKind { Mutation, Action };

// Switches to the main thread, runs the client's operation there and comes
// back to the main thread with its answer or its (secret-free) failure.
QCoro::Task<AnyCodable> callValue(realtime::ConvexClient &client, CallKind kind, const char *path,
                                  AnyCodable::Object args, SecretValues secrets);

template <class R>
QCoro::Task<R> runCall(realtime::ConvexClient &client, CallKind kind, const char *path, AnyCodable::Object args,
                       SecretKeys secretKeys = {})
{
    SecretValues secrets = secretValues(args, secretKeys);
    if constexpr (std::is_same_v<R, AnyCodable>) {
        return callValue(client, kind, path, std::move(args), std::move(secrets));
    } else {
        // An answer that does not decode fails with the decoding error itself.
        return [](QCoro::Task<AnyCodable> call) -> QCoro::Task<R> {
            AnyCodable answer = co_await std::move(call);
            if constexpr (!std::is_void_v<R>)
                co_return realtime::decodeResult<R>(answer);
        }(callValue(client, kind, path, std::move(args), std::move(secrets)));
    }
}

// A call whose arguments could not be encoded: it fails like one the client
// refused, on the main thread, without reaching the client.
template <class R>
QCoro::Task<R> failedCall(std::exception_ptr error)
{
    co_await onMainThread();
    std::rethrow_exception(error);
}

// Opens the query on the client's subscription operation, once per
// subscriber; its failures carry no secret argument values. The same for
// every result type, which the stream decodes.
realtime::LiveResultStream<AnyCodable>::Opener queryOpener(realtime::ConvexClient &client, const char *path,
                                                           std::optional<AnyCodable::Object> args,
                                                           SecretKeys secretKeys);

template <class R>
realtime::LiveResultStream<R> openQuery(realtime::ConvexClient &client, const char *path,
                                        std::optional<AnyCodable::Object> args, SecretKeys secretKeys = {})
{
    return realtime::LiveResultStream<R>(queryOpener(client, path, std::move(args), secretKeys));
}

} // namespace zelm::api::calls
