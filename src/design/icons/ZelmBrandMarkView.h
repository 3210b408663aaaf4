#pragma once

#include "design/icons/IconAccessibility.h"
#include "design/icons/ZelmBrandMark.h"

#include <QWidget>

#include <optional>

namespace zelm {

// A brand mark filled in the palette's foreground (WindowText) in a square of
// `size` points; the whole square takes clicks.
class ZelmBrandMarkView final : public QWidget, public AccessibleGlyph {
    Q_OBJECT
public:
    // `size` must be finite and positive; otherwise the view is empty.
    ZelmBrandMarkView(ZelmBrandMark mark, qreal size, std::optional<QString> label = std::nullopt,
                      QWidget *parent = nullptr);

    ZelmBrandMark mark() const { return m_mark; }
    qreal markSize() const { return m_size; }
    std::optional<QString> label() const { return m_label; }
    std::optional<QString> accessibilityLabel() const override { return m_label; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ZelmBrandMark m_mark;
    qreal m_size;
    std::optional<QString> m_label;
};

} // namespace zelm
