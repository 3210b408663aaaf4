/*
 * Looks up icon names from text at run time and supplies the list of all names, both relying on
 * the generated table's byte order, which is checked here at compile time.
 */
#include "design/icons/ZelmIconName.h"

#include <QByteArray>

#include <utility>

namespace zelm {

namespace {

// Turns the indices 0, 1, 2 and so on into one element per case, so the list follows the generated
// table by itself.
template <std::size_t... I>
constexpr std::array<ZelmIconName, sizeof...(I)> makeAllNames(std::index_sequence<I...>)
{
    return {{ZelmIconName::Case(I)...}};
}

constexpr auto allNames = makeAllNames(std::make_index_sequence<ZelmIconName::caseCount>());

// Byte order is what lower_bound relies on.
static_assert(std::is_sorted(allNames.begin(), allNames.end(),
                             [](ZelmIconName a, ZelmIconName b) { return a.rawValue() < b.rawValue(); }));

} // namespace

std::optional<ZelmIconName> ZelmIconName::fromRawValue(std::string_view raw) noexcept
{
    if (const auto found = find(raw))
        return ZelmIconName(*found);
    return std::nullopt;
}

std::optional<ZelmIconName> ZelmIconName::fromRawValue(QStringView raw)
{
    // The buffer must outlive the view made from it; the result holds just a case number and needs
    // neither.
    const QByteArray utf8 = raw.toUtf8();
    return fromRawValue(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

std::span<const ZelmIconName> ZelmIconName::allCases() noexcept
{
    return allNames;
}

} // namespace zelm
