#pragma once

#include "design/icons/IconAccessibility.h"
#include "design/icons/ZelmIconName.h"
#include "design/icons/ZelmIconWeight.h"

#include <QWidget>

#include <optional>

namespace zelm {

// A named stroke icon in a square of `size` points, stroked in the palette's
// foreground (WindowText) so callers colour it like text. The whole square
// takes clicks.
class ZelmIcon final : public QWidget, public AccessibleGlyph {
    Q_OBJECT
public:
    using Weight = ZelmIconWeight;

    // `size` must be finite and positive; otherwise the icon is empty and draws
    // nothing. No weight means Weight::standard(size). No label hides the icon
    // from accessibility; an empty label does not.
    ZelmIcon(ZelmIconName name, qreal size, std::optional<Weight> weight = std::nullopt,
             std::optional<QString> label = std::nullopt, QWidget *parent = nullptr);

    ZelmIconName name() const { return m_name; }
    qreal iconSize() const { return m_size; }
    Weight weight() const { return m_weight; }
    std::optional<QString> label() const { return m_label; }
    // The stroke width in points.
    qreal lineWidth() const;

    std::optional<QString> accessibilityLabel() const override { return m_label; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ZelmIconName m_name;
    qreal m_size;
    Weight m_weight;
    std::optional<QString> m_label;
};

} // namespace zelm
