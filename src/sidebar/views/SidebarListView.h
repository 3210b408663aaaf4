#pragma once

#include "sidebar/views/SidebarButtonStyle.h"
#include "sidebar/views/SidebarRow.h"

#include "design/ColorScheme.h"

#include <QAccessible>
#include <QWidget>

#include <vector>

namespace zelm::sidebar {

// A column of sidebar rows drawn in one widget: only the rows in view are
// painted, so thousands of threads scroll as cheaply as ten. Tracks hover,
// press and keyboard focus per row and draws them with the sidebar's button
// look. Main thread.
class SidebarListView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int horizontalInset = 6;
    static constexpr int rowSpacing = 4;
    static constexpr int menuButtonSize = 24;
    static constexpr int chevronWidth = 28;

    explicit SidebarListView(QWidget *parent = nullptr);
    ~SidebarListView() override;

    void setRows(std::vector<SidebarRow> rows);
    const std::vector<SidebarRow> &rows() const { return m_rows; }
    void setColorScheme(ColorScheme scheme);
    void setAccessibility(SidebarAccessibility access);

    // Geometry, for tests and scrolling.
    QRect rowRect(int index) const;
    QRect menuButtonRect(int index) const;
    QRect chevronRect(int index) const;
    QRect headerControlRect(int index, int control) const;
    int rowAt(int y) const;
    int hoveredRow() const { return m_hovered; }
    int focusedRow() const { return m_focused; }
    // The row's look as drawn now.
    SidebarButtonInteractionState rowState(int index) const;

    // What a click on the row, or on its "More" button, does.
    void activateRow(int index);
    void openRowMenu(int index);
    // Assistive technology's view: the rows it lists (all but gaps), and
    // the interfaces of a row and of its "More" button.
    std::vector<int> accessibleRows() const;
    QAccessibleInterface *accessibleRow(int index) const;
    QAccessibleInterface *accessibleRowMenu(int index) const;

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
    Part partAt(int index, const QPoint &pos) const;
    void setHovered(int index);
    void paintRow(QPainter &painter, int index) const;
    void activate(int index, Part part, const QPoint &globalPos);
    void moveFocus(int step);
    void dropAccessibleRows();
    // Made when first asked for; `menu` picks the row's "More" button.
    QAccessibleInterface *accessiblePart(int index, bool menu) const;

    std::vector<SidebarRow> m_rows;
    std::vector<int> m_tops;
    int m_height = 0;
    int m_hovered = -1;
    int m_pressed = -1;
    Part m_pressedPart = Part::none;
    int m_focused = -1;
    bool m_keyboardFocus = false;
    ColorScheme m_scheme = ColorScheme::light;
    SidebarAccessibility m_access;
    // Per row: its interface and its "More" button's, made when asked for.
    mutable std::vector<std::pair<QAccessible::Id, QAccessible::Id>> m_accessibleIds;
};

} // namespace zelm::sidebar
