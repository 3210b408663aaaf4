#pragma once

#include "design/ColorScheme.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <optional>

namespace zelm {

// The agent's square tile: its avatar picture when known, otherwise the
// product logo, on a background tinted with the agent's accent colour. No
// shadow, text or interaction of its own.
class DesktopNimbetAvatarTile final : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal side = 80;
    static constexpr qreal cornerRadius = 22;
    static constexpr qreal logoSide = 48;
    static constexpr qreal accentFraction = 0.35;

    struct Inputs {
        std::optional<QImage> avatar;
        QColor accent;
        bool tintFill = true;
        qreal contentOffsetY = 0;
        ColorScheme colorScheme = ColorScheme::light;
    };

    explicit DesktopNimbetAvatarTile(std::optional<QImage> avatar, QColor accent, bool tintFill = true,
                                     qreal contentOffsetY = 0, QWidget *parent = nullptr);

    const Inputs &inputs() const { return m_inputs; }
    void setAvatar(std::optional<QImage> avatar);
    void setAccent(const QColor &accent);
    void setTintFill(bool tintFill);
    void setContentOffsetY(qreal offset);
    // The owner passes the scheme in (Appearance::colorSchemeChanged); the
    // light/dark base follows at once.
    void setColorScheme(ColorScheme scheme);

    // The tile's fill; transparent when there is none.
    static QColor background(const Inputs &inputs);
    // The light base under the accent: (244, 241, 233).
    static QColor lightTintBase() { return QColor(244, 241, 233); }

    // Draws the 80 × 80 tile with its top-left at `topLeft`, at the painter's
    // device pixel ratio (used by the widget and by Dock-style bitmaps).
    static void paint(QPainter &painter, const QPointF &topLeft, const Inputs &inputs);
    // The tile as an image of 80 × scale pixels per side (ARGB32 premultiplied).
    static QImage render(const Inputs &inputs, qreal scale);
    // The taskbar icon's picture: the tile with its two inner borders and 10
    // points of padding, 512 × 512; none when rendering fails.
    static std::optional<QImage> taskbarImage(const std::optional<QImage> &avatar, const QColor &accent, bool tintFill);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Inputs m_inputs;
};

} // namespace zelm
