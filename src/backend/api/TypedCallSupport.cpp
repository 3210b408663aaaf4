/*
 * Runs backend calls and subscriptions on untyped values and masks secret argument values in the
 * ClientErrors they report. secretValues gathers the strings under the named argument keys, and
 * withoutSecrets replaces them in an error's message, log lines and data. callValue gets the
 * gathered strings from its caller, while queryOpener gathers its own; in both cases this has to
 * happen before the arguments are moved away.
 */
#include "backend/api/TypedCallSupport.h"

#include "backend/realtime/ClientError.h"
#include "core/Logger.h"
#include "core/json/JsonWriter.h"

#include <algorithm>

namespace zelm::api::calls {

namespace {

const Logger logger("api-calls");

// Shorter strings are not worth masking: they would match all over a message.
constexpr std::size_t minimumSecretLength = 4;
constexpr std::string_view mask = "<redacted>";

// Walks arrays and objects to any depth and gathers string values only; object keys and numbers
// are passed over.
void collectStrings(const AnyCodable &value, SecretValues &out)
{
    if (const std::string *s = value.string()) {
        if (s->size() < minimumSecretLength)
            return;
        out.push_back(*s);
        // As a JSON string (quotes aside), for messages that quote the value.
        JsonWriter writer;
        writer.string(*s);
        std::string quoted = writer.take();
        // Cuts off the surrounding quotes. The value a"bc is written as "a\"bc", so a\"bc is kept
        // as a second form; a value without escapes gives the same text again and is not added
        // twice.
        if (quoted.size() >= 2) {
            quoted = quoted.substr(1, quoted.size() - 2);
            if (quoted != *s)
                out.push_back(std::move(quoted));
        }
    } else if (const auto *array = value.array()) {
        for (const auto &e : *array)
            collectStrings(e, out);
    } else if (const auto *object = value.object()) {
        for (const auto &[key, e] : *object)
            collectStrings(e, out);
    }
}

bool maskText(std::string &text, const SecretValues &secrets)
{
    bool changed = false;
    for (const auto &secret : secrets) {
        // The search goes on behind the inserted mask. Starting again at the same place would
        // never end for a secret such as "redacted", which the mask itself contains.
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mask.size())) {
            text.replace(at, secret.size(), mask);
            changed = true;
        }
    }
    return changed;
}

bool maskValue(AnyCodable &value, const SecretValues &secrets)
{
    if (std::string *s = value.string())
        return maskText(*s, secrets);
    // The recursive calls below stand left of the ||, so they run even when changed is already
    // true; the other way round, the elements after the first hit would stay unmasked.
    bool changed = false;
    if (auto *array = value.array()) {
        for (auto &e : *array)
            changed = maskValue(e, secrets) || changed;
    } else if (auto *object = value.object()) {
        for (auto &[key, e] : *object)
            changed = maskValue(e, secrets) || changed;
    }
    return changed;
}

} // namespace

AnyCodable encodedValue(const std::string &json)
{
    // Numbers keep the kind they were written with.
    return AnyCodable::fromJson(json, AnyCodable::Numbers::AsWritten);
}

AnyCodable stringMap(std::map<std::string, std::string> &&map)
{
    AnyCodable::Object out;
    // The map's keys are const and are copied; only the values can be moved out.
    for (auto &[key, value] : map)
        out.emplace(key, AnyCodable(std::move(value)));
    return AnyCodable(std::move(out));
}

// A member already stored under the key is replaced.
void put(AnyCodable::Object &object, const char *key, AnyCodable &&value)
{
    object.insert_or_assign(std::string(key), std::move(value));
}

// Keys missing from the arguments are skipped. The order of the result matters to maskText: with
// "abcd" before "abcdef", the text "abcdef" would become "<redacted>ef".
SecretValues secretValues(const AnyCodable::Object &args, SecretKeys keys)
{
    SecretValues out;
    for (const auto key : keys) {
        if (auto it = args.find(key); it != args.end())
            collectStrings(it->second, out);
    }
    // Longest first, so a secret that contains another is masked whole.
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.size() > b.size(); });
    return out;
}

// Returns the same exception pointer when there is nothing to mask, and also for an exception that
// is not a ClientError. Otherwise a new ClientError of the same kind is built from masked copies,
// since the caught one is const.
std::exception_ptr withoutSecrets(std::exception_ptr error, const SecretValues &secrets)
{
    if (secrets.empty() || !error)
        return error;
    try {
        std::rethrow_exception(error);
    } catch (const realtime::ClientError &e) {
        std::string message = e.message();
        bool changed = maskText(message, secrets);
        std::vector<std::string> lines = e.logLines();
        for (auto &line : lines)
            changed = maskText(line, secrets) || changed;
        std::optional<AnyCodable> data = e.data();
        if (data)
            changed = maskValue(*data, secrets) || changed;
        if (!changed)
            return error;
        switch (e.kind()) {
        // This kind is rebuilt from its message alone; the masked log lines go only into the other
        // two.
        case realtime::ClientError::Kind::InternalError:
            return std::make_exception_ptr(realtime::ClientError::internal(std::move(message)));
        case realtime::ClientError::Kind::ServerError:
            return std::make_exception_ptr(realtime::ClientError::server(std::move(message), std::move(lines)));
        case realtime::ClientError::Kind::ConvexError:
            return std::make_exception_ptr(realtime::ClientError::convex(
                std::move(message), data ? std::move(*data) : AnyCodable(), std::move(lines)));
        }
    } catch (...) {
        // Encoding errors name paths, never values; nothing else comes from the client.
    }
    return error;
}

QCoro::Task<AnyCodable> callValue(realtime::ConvexClient &client, CallKind kind, const char *path,
                                  AnyCodable::Object args, SecretValues secrets)
{
    co_await onMainThread();
    // The failure is kept in a variable because co_await is not allowed inside a catch handler,
    // and the return to the main thread must come before the error is rethrown.
    std::exception_ptr failure;
    AnyCodable answer;
    try {
        const QString udfPath = QString::fromLatin1(path);
        if (kind == CallKind::Mutation)
            answer = co_await client.mutationValue(udfPath, std::move(args));
        else
            answer = co_await client.actionValue(udfPath, std::move(args));
    } catch (...) {
        failure = std::current_exception();
    }
    co_await onMainThread();
    if (failure)
        std::rethrow_exception(withoutSecrets(std::move(failure), secrets));
    co_return answer;
}

realtime::LiveResultStream<AnyCodable>::Opener queryOpener(realtime::ConvexClient &client, const char *path,
                                                           std::optional<AnyCodable::Object> args,
                                                           SecretKeys secretKeys)
{
    QString udfPath = QString::fromLatin1(path);
    // Without secret keys the caller's error handler is passed on unwrapped. Both openers hold the
    // client by reference, so it must outlive them, and they keep their own path and arguments, so
    // they can be called more than once.
    if (secretKeys.size() == 0) {
        return [&client, udfPath = std::move(udfPath), args = std::move(args)](realtime::ValueHandler onValue,
                                                                               realtime::ErrorHandler onError) {
            return client.subscribeValues(udfPath, args, std::move(onValue), std::move(onError));
        };
    }
    // Has to come before the lambda below, which moves the arguments into its capture.
    SecretValues secrets = args ? secretValues(*args, secretKeys) : SecretValues{};
    return [&client, udfPath = std::move(udfPath), args = std::move(args),
            secrets = std::move(secrets)](realtime::ValueHandler onValue, realtime::ErrorHandler onError) {
        // The handler gets its own copy of the secrets, so it does not depend on the opener
        // staying alive.
        realtime::ErrorHandler masked = [onError = std::move(onError), secrets](const realtime::ClientError &error) {
            if (!onError)
                return;
            // withoutSecrets works on exception pointers, so the error is wrapped and then
            // rethrown to get a ClientError back. A ClientError going in always comes out as one,
            // which is why a single handler is enough.
            try {
                std::rethrow_exception(withoutSecrets(std::make_exception_ptr(error), secrets));
            } catch (const realtime::ClientError &clean) {
                onError(clean);
            }
        };
        return client.subscribeValues(udfPath, args, std::move(onValue), std::move(masked));
    };
}

} // namespace zelm::api::calls
