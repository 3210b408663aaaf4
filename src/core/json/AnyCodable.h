#pragma once

#include "core/json/CodingError.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <variant>
#include <vector>

namespace zelm {

class JsonWriter;

// A dynamic JSON value. Integers (64-bit, exact) and doubles stay apart.
// Built from any C++ value without a check: a value of a kind JSON cannot
// carry here (a 32-bit integer, a float, a map of strings, ...) is held as
// "unsupported" and fails only when encoded.
class AnyCodable {
public:
    using Array = std::vector<AnyCodable>;
    using Object = std::map<std::string, AnyCodable, std::less<>>;

    enum class Kind { Null, Integer, Double, String, Bool, Array, Object, Unsupported };

    // The explicit JSON null, for arguments that must be null rather than absent.
    static const AnyCodable null;

    AnyCodable() = default;
    AnyCodable(std::nullptr_t) {}
    AnyCodable(std::nullopt_t) {}

    template <class T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, AnyCodable>)
    AnyCodable(T &&value) : m_value(convert(std::forward<T>(value)))
    {
    }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    // Typed reads: empty (or null pointer) unless the value is of that kind.
    std::optional<std::int64_t> integer() const;
    std::optional<double> doubleValue() const;
    // An integer or a double, as a double.
    std::optional<double> number() const;
    std::optional<bool> boolean() const;
    const std::string *string() const { return std::get_if<std::string>(&m_value); }
    std::string *string() { return std::get_if<std::string>(&m_value); }
    const Array *array() const { return std::get_if<Array>(&m_value); }
    const Object *object() const { return std::get_if<Object>(&m_value); }
    Array *array() { return std::get_if<Array>(&m_value); }
    Object *object() { return std::get_if<Object>(&m_value); }
    // The member `key` of an object; null pointer when absent or not an object.
    const AnyCodable *find(std::string_view key) const;
    // For an unsupported value: the name of the held type.
    std::string unsupportedTypeName() const;

    // The JSON type name used in error descriptions ("string", "number", ...).
    const char *jsonTypeName() const;

    // How a number spelled with a fraction or exponent ("2.0", "1e2") reads:
    // Platform makes it an Int when it is whole, as the platform decoder
    // does; AsWritten keeps it a Double (for our own files, where the
    // spelling carries the kind).
    enum class Numbers { Platform, AsWritten };

    // Decodes one JSON text. Throws coding::DecodingError (dataCorrupted) for
    // text that is not JSON.
    static AnyCodable fromJson(std::string_view json, Numbers numbers = Numbers::Platform);
    // Decodes one already parsed value (the record decoders' entry point).
    static AnyCodable decode(const AnyCodable &value, coding::Path &) { return value; }
    static AnyCodable decode(AnyCodable &&value, coding::Path &) { return std::move(value); }

    // Writes the value; throws coding::EncodingError for an unsupported value
    // or a non-finite double, with the path of the failing value.
    void encode(JsonWriter &writer, coding::Path &path) const;
    std::string toJson() const;
    // The client's argument encoding: the compact JSON text of the value.
    std::string encodeArgument() const { return toJson(); }

private:
    struct Unsupported {
        std::string typeName;
    };
    using Storage = std::variant<std::monostate, std::int64_t, double, std::string, bool, Array, Object, Unsupported>;

    template <class T>
    static constexpr bool isInt64 = std::is_same_v<T, long> || std::is_same_v<T, long long>;

    template <class T>
    static Storage convert(T &&value)
    {
        using U = std::remove_cvref_t<T>;
        if constexpr (std::is_same_v<U, bool>) {
            return Storage(std::in_place_type<bool>, value);
        } else if constexpr (isInt64<U> && sizeof(U) == 8) {
            return Storage(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(value));
        } else if constexpr (std::is_same_v<U, double>) {
            return Storage(std::in_place_type<double>, value);
        } else if constexpr (std::is_same_v<U, std::string>) {
            return Storage(std::in_place_type<std::string>, std::forward<T>(value));
        } else if constexpr (std::is_same_v<U, std::string_view>) {
            return Storage(std::in_place_type<std::string>, std::string(value));
        } else if constexpr (std::is_same_v<std::decay_t<T>, const char *> || std::is_same_v<std::decay_t<T>, char *>) {
            return Storage(std::in_place_type<std::string>, std::string(value));
        } else if constexpr (std::is_same_v<U, QString>) {
            return Storage(std::in_place_type<std::string>, value.toStdString());
        } else if constexpr (std::is_same_v<U, Array>) {
            return Storage(std::in_place_type<Array>, std::forward<T>(value));
        } else if constexpr (std::is_same_v<U, Object>) {
            return Storage(std::in_place_type<Object>, std::forward<T>(value));
        } else if constexpr (std::is_same_v<U, std::unordered_map<std::string, AnyCodable>> ||
                             std::is_same_v<U, std::map<std::string, AnyCodable>>) {
            return Storage(std::in_place_type<Object>, Object(value.begin(), value.end()));
        } else if constexpr (isPlainArray<U>()) {
            Array out;
            out.reserve(value.size());
            for (const auto &e : value)
                out.emplace_back(static_cast<typename VectorOf<U>::Element>(e));
            return Storage(std::in_place_type<Array>, std::move(out));
        } else if constexpr (isOptional<U>()) {
            if (!value.has_value())
                return Storage();
            return convert(*std::forward<T>(value));
        } else {
            return Storage(std::in_place_type<Unsupported>, Unsupported{typeid(U).name()});
        }
    }

    template <class U>
    struct VectorOf {
        static constexpr bool value = false;
    };
    template <class E, class A>
    struct VectorOf<std::vector<E, A>> {
        static constexpr bool value = true;
        using Element = E;
    };

    template <class U>
    static constexpr bool isPlainArray()
    {
        if constexpr (VectorOf<U>::value) {
            using E = typename VectorOf<U>::Element;
            return std::is_same_v<E, std::string> || std::is_same_v<E, bool> || std::is_same_v<E, double> ||
                   (isInt64<E> && sizeof(E) == 8);
        }
        return false;
    }

    template <class U>
    struct OptionalOf : std::false_type {};
    template <class E>
    struct OptionalOf<std::optional<E>> : std::true_type {};

    template <class U>
    static constexpr bool isOptional()
    {
        return OptionalOf<U>::value;
    }

    friend class AnyCodableParser;
    Storage m_value;
};

// The capacity the calling thread's JSON parser keeps between texts (it lets
// go of what a rare huge text made it grow).
std::size_t jsonParserCapacity() noexcept;

} // namespace zelm
