#pragma once

#include "sidebar/views/SidebarButtonMotion.h"
#include "sidebar/views/SidebarButtonStyle.h"
#include "sidebar/views/SidebarRow.h"

#include "core/Clock.h"
#include "design/ColorScheme.h"

#include <QAccessible>
#include <QWidget>

#include <array>
#include <vector>

namespace zelm::sidebar {

// A column of sidebar rows drawn in one widget: only the rows in view are
// painted, so thousands of threads scroll as cheaply as ten. Tracks hover,
// press and keyboard focus per row and draws them with the sidebar's button
// look, hover and press easing in and out on `scheduler`'s time. The
// keyboard (Up, Down, Return, Space) stops on every row that takes a click
// and on each of a section header's controls. Main thread.
class SidebarListView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int horizontalInset = 6;
    static constexpr int rowSpacing = 4;
    static constexpr int menuButtonSize = 24;
    static constexpr int chevronWidth = 28;
    static constexpr int maxHeaderControls = 2;

    explicit SidebarListView(QWidget *parent = nullptr);
    explicit SidebarListView(Scheduler &scheduler, QWidget *parent = nullptr);
    ~SidebarListView() override;

    void setRows(std::vector<SidebarRow> rows);
    const std::vector<SidebarRow> &rows() const { return m_rows; }
    void setColorScheme(ColorScheme scheme);
    void setAccessibility(SidebarAccessibility access);
    SidebarAccessibility accessibility() const { return m_access; }

    // Geometry, for tests and scrolling.
    QRect rowRect(int index) const;
    QRect menuButtonRect(int index) const;
    QRect chevronRect(int index) const;
    QRect headerControlRect(int index, int control) const;
    int rowAt(int y) const;
    int hoveredRow() const { return m_hovered; }
    int focusedRow() const { return m_focused; }
    // The section header control the keyboard is on, -1 when on a row.
    int focusedControl() const { return m_focusedControl; }
    // The row's state, and its highlight and size as drawn now (part way
    // while a hover or press change eases).
    SidebarButtonInteractionState rowState(int index) const;
    SidebarButtonMotion::Look drawnLook(int index) const;

    // What a click on the row, on its "More" button, or on a section
    // header's control does.
    void activateRow(int index);
    void openRowMenu(int index);
    void activateHeaderControl(int index, int control);
    // Assistive technology's view: the rows it lists (all but gaps), and
    // the interfaces of a row, of its "More" button and of a section
    // header's controls.
    std::vector<int> accessibleRows() const;
    QAccessibleInterface *accessibleRow(int index) const;
    QAccessibleInterface *accessibleRowMenu(int index) const;
    QAccessibleInterface *accessibleHeaderControl(int index, int control) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;

private:
    enum class Part { none, row, menu, chevron, header0, header1 };
    // One place the keyboard stops: a row, or a header's control.
    struct Stop {
        int row = -1;
        int control = -1;
    };
    Part partAt(int index, const QPoint &pos) const;
    void setHovered(int index);
    void setPressed(int index, Part part);
    SidebarButtonMotion::Look targetLook(int index) const;
    void paintRow(QPainter &painter, int index) const;
    void paintHeaderControls(QPainter &painter, int index) const;
    void activate(int index, Part part, const QPoint &globalPos);
    std::vector<Stop> focusStops() const;
    void moveFocus(int step);
    void announceFocus();
    bool keyboardOnControl(int index) const;
    void dropAccessibleRows();
    // Made when first asked for: the row (-1), its "More" button (-2) or a
    // header control (0, 1).
    QAccessibleInterface *accessiblePart(int index, int part) const;

    std::vector<SidebarRow> m_rows;
    std::vector<int> m_tops;
    int m_height = 0;
    int m_hovered = -1;
    int m_pressed = -1;
    Part m_pressedPart = Part::none;
    int m_focused = -1;
    int m_focusedControl = -1;
    bool m_keyboardFocus = false;
    ColorScheme m_scheme = ColorScheme::light;
    SidebarAccessibility m_access;
    SidebarButtonMotion m_motion;
    // Per row: its interface, its "More" button's and its header controls',
    // made when asked for.
    struct AccessibleParts {
        QAccessible::Id row = 0;
        QAccessible::Id menu = 0;
        std::array<QAccessible::Id, maxHeaderControls> controls{};
    };
    mutable std::vector<AccessibleParts> m_accessibleIds;
};

} // namespace zelm::sidebar
