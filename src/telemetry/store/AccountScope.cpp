/*
 * Converts an account scope to and from its JSON object form. Decoding reads the three members in
 * turn and pushes each key on the path before looking it up, popping it only after success, so an
 * error is raised with the failing key still on the path. The string entry points go through the
 * shared coding helpers.
 */
#include "telemetry/store/AccountScope.h"

#include "core/json/AnyCodable.h"
#include "core/json/Codec.h"
#include "core/json/JsonWriter.h"

namespace zelm::store {

namespace {

// Returns a reference into `object`, valid only as long as that entry lives. An absent key and an
// explicit null fail with different kinds.
const AnyCodable &requiredMember(const AnyCodable::Object &object, std::string_view key, coding::Path &path)
{
    const auto it = object.find(key);
    if (it == object.end())
        coding::throwDecoding(coding::DecodingError::Kind::KeyNotFound, path,
                              "No value associated with key \"" + std::string(key) + "\"");
    if (it->second.isNull())
        coding::throwDecoding(coding::DecodingError::Kind::ValueNotFound, path,
                              "Expected a value for key \"" + std::string(key) + "\" but found null");
    return it->second;
}

} // namespace

AccountScope AccountScope::decode(const AnyCodable &value, coding::Path &path)
{
    const auto &object = coding::expectObject(value, path, "AccountScope");
    AccountScope scope;

    path.push_back({"accountID", -1});
    scope.accountID = QString::fromStdString(coding::Codec<std::string>::decode(requiredMember(object, "accountID", path), path));
    path.pop_back();

    path.push_back({"origin", -1});
    const auto originText = coding::Codec<std::string>::decode(requiredMember(object, "origin", path), path);
    // Strict parsing rejects malformed text, where the tolerant default would try to repair it,
    // for example by encoding a space.
    scope.origin = QUrl(QString::fromStdString(originText), QUrl::StrictMode);
    // An empty or malformed text names no origin at all.
    if (originText.empty() || !scope.origin.isValid())
        coding::throwDecoding(coding::DecodingError::Kind::DataCorrupted, path, "Invalid URL string.");
    path.pop_back();

    path.push_back({"authGeneration", -1});
    const auto &generation = requiredMember(object, "authGeneration", path);
    const auto integer = generation.integer();
    if (!integer)
        coding::throwTypeMismatch(path, "UInt64", generation);
    // Checked before the cast, since -1 would otherwise turn into 18446744073709551615.
    if (*integer < 0)
        coding::throwDecoding(coding::DecodingError::Kind::DataCorrupted, path,
                              "Number " + std::to_string(*integer) + " does not fit in UInt64.");
    scope.authGeneration = static_cast<std::uint64_t>(*integer);
    path.pop_back();

    return scope;
}

void AccountScope::encode(JsonWriter &writer, coding::Path &) const
{
    writer.beginObject();
    writer.key("accountID");
    writer.string(accountID.toStdString());
    writer.key("origin");
    // The fully encoded form is one that strict parsing accepts on decoding; the default form may
    // show decoded spaces, which it would refuse.
    writer.string(origin.toString(QUrl::FullyEncoded).toStdString());
    writer.key("authGeneration");
    // Written as digits: the full unsigned range does not fit a signed integer.
    writer.raw(std::to_string(authGeneration));
    writer.endObject();
}

std::string AccountScope::toJson() const
{
    return coding::encodeJson(*this);
}

AccountScope AccountScope::fromJson(std::string_view json)
{
    return coding::decodeJson<AccountScope>(json);
}

} // namespace zelm::store
