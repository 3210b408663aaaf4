#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace zelm {

// The closed icon vocabulary: 407 kebab-case names ("add-01", "arrow-right-01")
// in ascending byte order. Cases are the lower-camel identifiers
// (ZelmIconName::add01); a string literal converts at compile time, and an
// unknown literal does not compile.
class ZelmIconName {
public:
    enum Case : std::uint16_t {
#define ZELM_ICON(identifier, raw) identifier,
#include "design/icons/ZelmIconNames.inc"
#undef ZELM_ICON
    };

private:
    static constexpr std::string_view rawValues[] = {
#define ZELM_ICON(identifier, raw) raw,
#include "design/icons/ZelmIconNames.inc"
#undef ZELM_ICON
    };

public:
    static constexpr std::size_t caseCount = std::size(rawValues);

    constexpr ZelmIconName(Case value) noexcept : m_case(value) {}

    // ZelmIconName name = "add-01";  A name outside the vocabulary is a compile error.
    template <std::size_t N>
    consteval ZelmIconName(const char (&literal)[N]) : m_case(caseForLiteral(std::string_view(literal, N - 1)))
    {
    }

    // The name whose raw value equals `raw` byte for byte; none otherwise.
    static std::optional<ZelmIconName> fromRawValue(std::string_view raw) noexcept;
    static std::optional<ZelmIconName> fromRawValue(QStringView raw);

    constexpr std::string_view rawValue() const noexcept { return rawValues[m_case]; }
    QString rawValueString() const { return QString::fromLatin1(rawValue().data(), qsizetype(rawValue().size())); }

    // All names in declaration (byte) order.
    static std::span<const ZelmIconName> allCases() noexcept;

    constexpr Case value() const noexcept { return m_case; }
    constexpr std::size_t index() const noexcept { return m_case; }

    friend constexpr bool operator==(ZelmIconName, ZelmIconName) = default;

private:
    static constexpr std::optional<Case> find(std::string_view raw) noexcept
    {
        const auto *begin = std::begin(rawValues);
        const auto *end = std::end(rawValues);
        const auto *it = std::lower_bound(begin, end, raw);
        if (it == end || *it != raw)
            return std::nullopt;
        return Case(it - begin);
    }

    static consteval Case caseForLiteral(std::string_view raw)
    {
        const auto found = find(raw);
        if (!found)
            throw "not a ZelmIconName raw value"; // makes the conversion ill-formed at compile time
        return *found;
    }

    Case m_case;
};

inline size_t qHash(ZelmIconName name, size_t seed = 0) noexcept
{
    return ::qHash(std::uint16_t(name.value()), seed);
}

} // namespace zelm

template <>
struct std::hash<zelm::ZelmIconName> {
    std::size_t operator()(zelm::ZelmIconName name) const noexcept { return std::hash<std::uint16_t>()(name.value()); }
};
