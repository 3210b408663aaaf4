#pragma once

#include "core/json/Codec.h"

#include <optional>
#include <type_traits>

namespace zelm::realtime {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Decodes a function's answer as T; an optional T takes null as "no value".
// Throws coding::DecodingError.
template <class T>
T decodeResult(const AnyCodable &value)
{
    if constexpr (IsOptional<T>::value)
        return coding::decodeOptionalValue<typename T::value_type>(value);
    else
        return coding::decodeValue<T>(value);
}

} // namespace zelm::realtime
