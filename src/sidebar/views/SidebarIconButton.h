#pragma once

#include "sidebar/views/SidebarButtonStyle.h"

#include "design/ColorScheme.h"

#include <QAbstractButton>

namespace zelm::sidebar {

// A small square icon button with the sidebar's compact look; optionally a
// blue dot at its top trailing corner (pending approvals).
class SidebarIconButton final : public QAbstractButton {
    Q_OBJECT
public:
    SidebarIconButton(QString icon, qreal iconSize, QSize size, const QString &help, QWidget *parent = nullptr);

    void setIcon(const QString &icon);
    void setHelp(const QString &help);
    void setShowsDot(bool shows);
    bool showsDot() const { return m_dot; }
    void setColorScheme(ColorScheme scheme);
    void setCornerRadius(qreal radius) { m_radius = radius; }
    void setIconColorRole(bool tertiary) { m_tertiary = tertiary; }
    // The icon in the danger colour (a destructive control).
    void setDangerTint(bool danger) { m_danger = danger; }
    SidebarButtonInteractionState state() const;

    QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QString m_icon;
    qreal m_iconSize;
    QSize m_size;
    qreal m_radius = 6;
    bool m_dot = false;
    bool m_hovered = false;
    bool m_tertiary = false;
    bool m_danger = false;
    // Focus that came from the keyboard draws the ring.
    bool m_keyboardFocus = false;
    ColorScheme m_scheme = ColorScheme::light;
};

} // namespace zelm::sidebar
