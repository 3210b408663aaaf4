#pragma once

#include "sidebar/views/SidebarButtonMotion.h"
#include "sidebar/views/SidebarButtonStyle.h"

#include "core/Clock.h"
#include "design/ColorScheme.h"

#include <QAbstractButton>

namespace zelm::sidebar {

// A small square icon button with the sidebar's compact look (hover and
// press easing on `scheduler`'s time); optionally a blue dot at its top
// trailing corner (pending approvals).
class SidebarIconButton final : public QAbstractButton {
    Q_OBJECT
public:
    SidebarIconButton(QString icon, qreal iconSize, QSize size, const QString &help, QWidget *parent = nullptr,
                      Scheduler &scheduler = Scheduler::system());

    void setIcon(const QString &icon);
    void setHelp(const QString &help);
    void setShowsDot(bool shows);
    bool showsDot() const { return m_dot; }
    void setColorScheme(ColorScheme scheme);
    void setAccessibility(SidebarAccessibility access);
    SidebarAccessibility accessibility() const { return m_access; }
    void setCornerRadius(qreal radius) { m_radius = radius; }
    void setIconColorRole(bool tertiary) { m_tertiary = tertiary; }
    // The icon in the danger colour (a destructive control).
    void setDangerTint(bool danger) { m_danger = danger; }
    SidebarButtonInteractionState state() const;
    // The highlight and size as drawn now.
    SidebarButtonMotion::Look drawnLook() const;

    QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    SidebarButtonMotion::Look lookFor(const SidebarButtonInteractionState &state) const;
    SidebarButtonInteractionState stateWith(bool hovered, bool down) const;
    void setHovered(bool hovered);
    // The pressed flag flipped: eases from the look it had.
    void pressChanged();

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
    // The pressed flag as last eased to.
    bool m_down = false;
    ColorScheme m_scheme = ColorScheme::light;
    SidebarAccessibility m_access;
    SidebarButtonMotion m_motion;
};

} // namespace zelm::sidebar
