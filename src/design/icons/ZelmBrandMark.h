#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QStringView>

#include <array>
#include <optional>
#include <string_view>

namespace zelm {

// Filled marks of outside messaging services on their own 14 × 14 grid. Their
// path texts use the parser's full grammar (relative commands, signs as
// separators, ".5" numbers, implicit repetition).
class ZelmBrandMark {
public:
    enum Case { imessage, slack, telegram, whatsapp };

    constexpr ZelmBrandMark(Case value) noexcept : m_case(value) {}

    static std::optional<ZelmBrandMark> fromRawValue(std::string_view raw) noexcept;
    static std::optional<ZelmBrandMark> fromRawValue(QStringView raw);
    std::string_view rawValue() const noexcept;
    static constexpr std::array<ZelmBrandMark, 4> allCases() noexcept { return {{imessage, slack, telegram, whatsapp}}; }

    std::string_view pathData() const noexcept;
    static constexpr QSizeF viewBox() noexcept { return QSizeF(14, 14); }
    // Even-odd for whatsapp (its ring), non-zero for the others.
    Qt::FillRule fillRule() const noexcept { return m_case == whatsapp ? Qt::OddEvenFill : Qt::WindingFill; }

    // The outline scaled into `rect` (per axis), carrying the mark's fill rule.
    QPainterPath path(const QRectF &rect) const;

    constexpr Case value() const noexcept { return m_case; }
    friend constexpr bool operator==(ZelmBrandMark, ZelmBrandMark) = default;

private:
    Case m_case;
};

} // namespace zelm
