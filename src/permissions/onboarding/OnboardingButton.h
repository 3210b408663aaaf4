#pragma once

#include "design/ColorScheme.h"

#include <QAbstractButton>

namespace zelm::permissions {

// The onboarding's buttons: 36 points high, rounded, filled with the
// primary colour (primary) or the secondary background; dimmed when
// disabled. Main thread.
class OnboardingButton final : public QAbstractButton {
    Q_OBJECT
public:
    OnboardingButton(const QString &text, bool primary, int horizontalPadding, QWidget *parent = nullptr);
    void setColorScheme(ColorScheme scheme);
    void setMinimumTextWidth(int width) { m_minimumWidth = width; updateGeometry(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_primary;
    int m_padding;
    int m_minimumWidth = 0;
    ColorScheme m_scheme = ColorScheme::light;
};

} // namespace zelm::permissions
