#pragma once

#include "core/json/CodingError.h"

#include <QHashFunctions>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zelm {
class AnyCodable;
class JsonWriter;
}

namespace zelm::store {

// Whose data a piece of state belongs to. Scopes that differ only in the
// authentication generation are different scopes, so state of one sign-in
// never carries over into the next.
struct AccountScope {
    QString accountID;
    QUrl origin;
    std::uint64_t authGeneration = 0;

    bool operator==(const AccountScope &other) const
    {
        return accountID == other.accountID && origin == other.origin && authGeneration == other.authGeneration;
    }

    // The keyed form: {"accountID": string, "origin": absolute URL string,
    // "authGeneration": unsigned integer}; all three keys are required.
    // Decoding throws coding::DecodingError.
    static AccountScope decode(const AnyCodable &value, coding::Path &path);
    void encode(JsonWriter &writer, coding::Path &path) const;

    std::string toJson() const;
    static AccountScope fromJson(std::string_view json);
};

// Over the three fields, in declaration order.
inline std::size_t qHash(const AccountScope &scope, std::size_t seed = 0) noexcept
{
    return qHashMulti(seed, scope.accountID, scope.origin, scope.authGeneration);
}

} // namespace zelm::store

template <>
struct std::hash<zelm::store::AccountScope> {
    std::size_t operator()(const zelm::store::AccountScope &scope) const noexcept { return zelm::store::qHash(scope); }
};
