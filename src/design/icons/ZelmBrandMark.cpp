#include "design/icons/ZelmBrandMark.h"

#include "design/icons/ZelmSVGPathParser.h"

#include <QByteArray>

namespace zelm {

namespace {

struct MarkData {
    std::string_view raw;
    std::string_view path;
};

// Our own simplified drawings of the services' marks.
constexpr std::array<MarkData, 4> marks{{
    // A rounded speech bubble with a short tail at its lower left.
    {"imessage", "M4.95 11.2A6 5 0 1 0 1.8 9c.1 1.3-.2 2.6-.9 3.6 1.4-.1 2.9-.6 4.05-1.4Z"},
    // Four rounded bars with four round-ended tabs, arranged as a hash mark.
    {"slack", "M4.35 2.35a1 1 0 0 1 2 0v3a1 1 0 0 1-2 0zM4 6.35H2.35a1 1 0 0 1 0-2H4z"
              "M11.65 4.35a1 1 0 0 1 0 2h-3a1 1 0 0 1 0-2zM7.65 4V2.35a1 1 0 0 1 2 0V4z"
              "M9.65 11.65a1 1 0 0 1-2 0v-3a1 1 0 0 1 2 0zM10 7.65h1.65a1 1 0 0 1 0 2H10z"
              "M2.35 9.65a1 1 0 0 1 0-2h3a1 1 0 0 1 0 2zM6.35 10v1.65a1 1 0 0 1-2 0V10z"},
    // A disc of radius 6 at (7, 7), opened by a paper plane wound against it.
    {"telegram", "M7 1a6 6 0 1 1 0 12A6 6 0 0 1 7 1ZM3.1 6.7l1.9.9 3.9-2.3-3.3 2.8-.2 1.8 1.3-1.4 2.4 1.6 1.2-6.2z"},
    // A speech-bubble ring with a tail at the lower left, holding a handset.
    {"whatsapp", "M4.1 12.17A6.2 6.2 0 1 0 1.37 8.92L1 13z"
                 "M12.2 6.8a5 5 0 1 0-10 0 5 5 0 1 0 10 0z"
                 "M5 5.8A3.2 3.2 0 0 0 8.2 9a.6.6 0 0 0 0-1.2A2 2 0 0 1 6.2 5.8a.6.6 0 0 0-1.2 0z"},
}};

} // namespace

std::optional<ZelmBrandMark> ZelmBrandMark::fromRawValue(std::string_view raw) noexcept
{
    for (std::size_t i = 0; i < marks.size(); ++i)
        if (marks[i].raw == raw)
            return ZelmBrandMark(Case(i));
    return std::nullopt;
}

std::optional<ZelmBrandMark> ZelmBrandMark::fromRawValue(QStringView raw)
{
    const QByteArray utf8 = raw.toUtf8();
    return fromRawValue(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

std::string_view ZelmBrandMark::rawValue() const noexcept
{
    return marks[m_case].raw;
}

std::string_view ZelmBrandMark::pathData() const noexcept
{
    return marks[m_case].path;
}

QPainterPath ZelmBrandMark::path(const QRectF &rect) const
{
    // The four texts are fixed and tested to parse.
    QPainterPath outline = ZelmSVGPathParser::path(pathData(), rect, viewBox()).value_or(QPainterPath());
    outline.setFillRule(fillRule());
    return outline;
}

} // namespace zelm
