#pragma once

#include "core/Clock.h"
#include "design/ColorScheme.h"

#include <QAbstractButton>

namespace zelm::permissions {

// The settings look's buttons, used by the onboarding: 36 points high,
// continuous corners of 8, filled with the primary colour (primary) or the
// background with a divider border. Hovered and pressed lay the text colour
// over the fill at 6 % and 12 %; disabled draws the whole button at 40 %.
// The hover fades in and out over 0.12 s unless motion is reduced. Main
// thread.
class OnboardingButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr qreal hoverOverlay = 0.06;
    static constexpr qreal pressedOverlay = 0.12;
    static constexpr qreal disabledOpacity = 0.4;

    OnboardingButton(const QString &text, bool primary, int horizontalPadding, Scheduler &scheduler,
                     QWidget *parent = nullptr);
    void setColorScheme(ColorScheme scheme);
    void setReduceMotion(bool reduce);
    void setMinimumTextWidth(int width) { m_minimumWidth = width; updateGeometry(); }
    QSize sizeHint() const override;
    // The feedback overlay's opacity as drawn now.
    qreal overlayOpacity() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setHovered(bool hovered);
    void onHoverFrame();

    bool m_primary;
    int m_padding;
    int m_minimumWidth = 0;
    ColorScheme m_scheme = ColorScheme::light;
    Scheduler &m_scheduler;
    bool m_reduceMotion = false;
    bool m_hovered = false;
    // 0 (not hovered) to 1 (hovered), eased.
    qreal m_hover = 0;
    qreal m_hoverFrom = 0;
    MonotonicTime m_hoverStart{};
    ScopedTimer m_hoverFrame;
};

} // namespace zelm::permissions
