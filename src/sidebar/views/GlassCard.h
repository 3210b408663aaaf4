#pragma once

#include "design/ColorScheme.h"

#include <QRectF>
#include <QWidget>

class QPainter;

namespace zelm::sidebar {

// The floating cards' background (the beta popover, the rename sheet): a
// translucent surface of the scheme's background with a light sheen at the
// top and a hairline edge, in a rounded rectangle with continuous corners of
// 16. Desktops here give no blur behind a window, so the card stays mostly
// opaque to keep its text readable over anything.
namespace glass {
inline constexpr qreal cornerRadius = 16;
// How much of the background colour the surface keeps.
qreal surfaceOpacity(ColorScheme scheme);
void paintCard(QPainter &painter, const QRectF &rect, ColorScheme scheme);
} // namespace glass

// A container drawn as a glass card; its layout holds the content.
class GlassCard final : public QWidget {
    Q_OBJECT
public:
    explicit GlassCard(QWidget *parent = nullptr);
    void setColorScheme(ColorScheme scheme);
    ColorScheme colorScheme() const { return m_scheme; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ColorScheme m_scheme = ColorScheme::light;
};

} // namespace zelm::sidebar
