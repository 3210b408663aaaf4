/*
 * Lays out a column of rows, paints them, and turns mouse, keyboard and accessibility input into
 * calls to the handlers stored in the rows. setRows computes the row tops on which hit testing,
 * geometry and painting depend, and resets state that is tied to old row indexes. Hover, press and
 * focus are kept as row indexes; rowState combines them, and m_motion eases between the resulting
 * looks. Input ends in activate, whose handler may call setRows again, so code that follows it
 * must not rely on the old rows. Accessible objects are created on demand and dropped whenever the
 * rows change.
 */
#include "sidebar/views/SidebarListView.h"

#include "sidebar/views/SidebarListAccessible.h"
#include "sidebar/views/SidebarPainting.h"

#include "core/Logger.h"
#include "core/Safely.h"
#include "design/ContinuousRoundedRect.h"
#include "design/SemanticColors.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

namespace zelm::sidebar {

namespace {
const Logger logger("sidebar");
}

SidebarListView::SidebarListView(QWidget *parent) : SidebarListView(Scheduler::system(), parent) {}

// m_motion calls back into update(), so a step of an animation repaints the view.
SidebarListView::SidebarListView(Scheduler &scheduler, QWidget *parent)
    : QWidget(parent), m_motion(scheduler, [this] { update(); })
{
    // The factory has to be in place before Qt is first asked for this view's accessible
    // interface.
    installSidebarListAccessibility();
    // Without tracking, move events would arrive only while a button is held, and hover would not
    // follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // The height is fixed because the rows determine it; the width is left to the layout.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

SidebarListView::~SidebarListView()
{
    // Qt's registry holds these objects, so destroying the widget would not remove them by itself.
    dropAccessibleRows();
}

// An id of zero marks a part that nobody has asked for yet. Clearing the ids afterwards makes
// accessiblePart build new objects instead of looking up deleted ones.
void SidebarListView::dropAccessibleRows()
{
    for (const AccessibleParts &parts : m_accessibleIds) {
        for (const QAccessible::Id control : parts.controls)
            if (control)
                QAccessible::deleteAccessibleInterface(control);
        if (parts.menu)
            QAccessible::deleteAccessibleInterface(parts.menu);
        if (parts.row)
            QAccessible::deleteAccessibleInterface(parts.row);
    }
    m_accessibleIds.clear();
}

// Maps child positions to row indexes: header, gap, thread gives {0, 2}.
std::vector<int> SidebarListView::accessibleRows() const
{
    std::vector<int> rows;
    rows.reserve(m_rows.size());
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].kind != SidebarRow::Kind::gap)
            rows.push_back(int(i));
    return rows;
}

QAccessibleInterface *SidebarListView::accessibleRow(int index) const
{
    if (index < 0 || index >= int(m_rows.size()) || m_rows[std::size_t(index)].kind == SidebarRow::Kind::gap)
        return nullptr;
    return accessiblePart(index, -1);
}

QAccessibleInterface *SidebarListView::accessibleRowMenu(int index) const
{
    if (index < 0 || index >= int(m_rows.size()) || !m_rows[std::size_t(index)].hasMenu())
        return nullptr;
    return accessiblePart(index, -2);
}

// There are two upper limits: the number of controls the row has, and maxHeaderControls, which
// bounds the id slots kept for a row.
QAccessibleInterface *SidebarListView::accessibleHeaderControl(int index, int control) const
{
    if (index < 0 || index >= int(m_rows.size()) || control < 0 || control >= maxHeaderControls
        || control >= int(m_rows[std::size_t(index)].headerControls.size()))
        return nullptr;
    return accessiblePart(index, control);
}

// Returns the object for one part of a row, creating it on first request. The part is coded as -1
// for the row, -2 for its menu button, and 0 or more for a header control. Callers have already
// checked the index and the part.
QAccessibleInterface *SidebarListView::accessiblePart(int index, int part) const
{
    // The ids are emptied when the rows change, so they grow back to one entry per row here.
    m_accessibleIds.resize(m_rows.size());
    AccessibleParts &parts = m_accessibleIds[std::size_t(index)];
    QAccessible::Id &id = part == -1 ? parts.row : part == -2 ? parts.menu : parts.controls[std::size_t(part)];
    // The accessible objects need a non-const view because their actions call activateRow and the
    // like.
    auto *self = const_cast<SidebarListView *>(this);
    // Registering once keeps the object's identity stable, which indexOfChild in the accessible
    // classes depends on.
    if (!id)
        id = QAccessible::registerAccessibleInterface(part == -1   ? makeSidebarRowAccessible(self, index)
                                                      : part == -2 ? makeSidebarRowMenuAccessible(self, index)
                                                                   : makeSidebarHeaderControlAccessible(self, index, part));
    return QAccessible::accessibleInterface(id);
}

// Entry point for assistive technology. It checks the index and clickability itself, because
// activate does not.
void SidebarListView::activateRow(int index)
{
    if (index >= 0 && index < int(m_rows.size()) && m_rows[std::size_t(index)].isClickable())
        activate(index, Part::row, mapToGlobal(rowRect(index).center()));
}

void SidebarListView::openRowMenu(int index)
{
    // The point handed to onMenu is the button's lower left corner.
    if (index >= 0 && index < int(m_rows.size()) && m_rows[std::size_t(index)].hasMenu())
        activate(index, Part::menu, mapToGlobal(menuButtonRect(index).bottomLeft()));
}

void SidebarListView::activateHeaderControl(int index, int control)
{
    // headerControlRect also does the range checks: a bad row or control index gives a null
    // rectangle, and nothing happens.
    const QRect rect = headerControlRect(index, control);
    if (!rect.isNull())
        activate(index, control == 0 ? Part::header0 : Part::header1, mapToGlobal(rect.bottomLeft()));
}

// Replaces the content and rebuilds the layout. Hover and focus stay at their index where it still
// exists, whatever row is there now; a press in progress is dropped.
void SidebarListView::setRows(std::vector<SidebarRow> rows)
{
    // Accessible objects and running animations are both keyed by row index, so they go before the
    // new rows give those indexes another meaning.
    dropAccessibleRows();
    m_motion.clear();
    m_rows = std::move(rows);
    m_tops.resize(m_rows.size());
    int y = 0;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        // Spacing goes between rows and not after the last one. With two rows of 30 and a spacing
        // of 2, the tops are 0 and 32 and the height is 62.
        m_tops[i] = y;
        y += m_rows[i].height + (i + 1 < m_rows.size() ? rowSpacing : 0);
    }
    m_height = y;
    // For an empty list this is -1, so the two lines below also reset hover and focus to none.
    // With three rows left, a focus on row 5 moves to row 2.
    const int last = int(m_rows.size()) - 1;
    m_hovered = std::min(m_hovered, last);
    m_focused = std::min(m_focused, last);
    // A stop that is gone falls back to its row, or to none.
    if (m_focused >= 0 && m_focusedControl >= int(m_rows[std::size_t(m_focused)].headerControls.size()))
        m_focusedControl = -1;
    if (m_focused < 0)
        m_focusedControl = -1;
    // A press that began on the old rows must not become a click on whatever now has the same
    // index: the release finds -1 and stops.
    m_pressed = -1;
    setFixedHeight(m_height);
    updateGeometry();
    // The event is sent after the rows and tops are in place, because a client may query the list
    // as soon as it arrives.
    if (QAccessible::isActive()) {
        QAccessibleEvent reorder(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reorder);
    }
    update();
}

void SidebarListView::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    update();
}

void SidebarListView::setAccessibility(SidebarAccessibility access)
{
    m_access = access;
    // The motion helper keeps its own copy of this setting, so it has to be told on each change.
    m_motion.setReduceMotion(access.reduceMotion);
    update();
}

QSize SidebarListView::sizeHint() const
{
    // Only the width is a preference; the height is the same as in minimumSizeHint.
    return {240, m_height};
}

QSize SidebarListView::minimumSizeHint() const
{
    return {120, m_height};
}

// Gives a null rectangle for an index out of range, which the geometry methods below test for
// instead of checking the index again.
QRect SidebarListView::rowRect(int index) const
{
    if (index < 0 || index >= int(m_rows.size()))
        return {};
    // The 28 pixels of indent move the left edge only; they come off the width too, so the right
    // edge stays in line with other rows.
    const int indent = m_rows[std::size_t(index)].indented ? 19 + 9 : 0;
    return QRect(horizontalInset + indent, m_tops[std::size_t(index)], width() - 2 * horizontalInset - indent,
                 m_rows[std::size_t(index)].height);
}

QRect SidebarListView::menuButtonRect(int index) const
{
    const QRect row = rowRect(index);
    if (row.isNull() || !m_rows[std::size_t(index)].hasMenu())
        return {};
    // QRect::right() is the last column inside the rectangle, hence the + 1. Six columns stay free
    // to the right of the button.
    return QRect(row.right() - 6 - menuButtonSize + 1, row.center().y() - menuButtonSize / 2, menuButtonSize,
                 menuButtonSize);
}

QRect SidebarListView::chevronRect(int index) const
{
    const QRect row = rowRect(index);
    if (row.isNull() || !m_rows[std::size_t(index)].hasChevron)
        return {};
    // The chevron takes the full height of the row, so its click area is taller than the arrow
    // drawn in it.
    return QRect(row.right() - 8 - chevronWidth + 1, row.top(), chevronWidth, row.height());
}

QRect SidebarListView::headerControlRect(int index, int control) const
{
    const QRect row = rowRect(index);
    if (row.isNull())
        return {};
    const int count = int(m_rows[std::size_t(index)].headerControls.size());
    if (control < 0 || control >= count)
        return {};
    const int right = row.right() - 8 + 1;
    // Controls are 20 by 20, packed against the right and sitting on the row's bottom edge. With
    // two controls and row.right() at 199, right is 192, so they start at 152 and 172.
    return QRect(right - (count - control) * 20, row.bottom() - 20 + 1, 20, 20);
}

// Finds the row by binary search, which works because the tops ascend. With tops 0 and 32 and rows
// 30 high, y = 31 finds row 0 but lies below it, so the result is -1; y = 32 gives row 1. A y
// above the first row, or an empty list, also gives -1.
int SidebarListView::rowAt(int y) const
{
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    if (it == m_tops.begin())
        return -1;
    const int index = int(it - m_tops.begin()) - 1;
    return y < m_tops[std::size_t(index)] + m_rows[std::size_t(index)].height ? index : -1;
}

// The index must be valid. A press on the menu or chevron does not make the row look pressed, and
// a focus on a header control does not make its row look focused.
SidebarButtonInteractionState SidebarListView::rowState(int index) const
{
    const SidebarRow &row = m_rows[std::size_t(index)];
    return SidebarButtonInteractionState(row.selected, m_hovered == index && row.isClickable(),
                                         m_pressed == index && m_pressedPart == Part::row,
                                         m_keyboardFocus && m_focused == index && m_focusedControl < 0, isEnabled());
}

// The look the row should settle on in its current state, before any easing.
SidebarButtonMotion::Look SidebarListView::targetLook(int index) const
{
    const SidebarRow &row = m_rows[std::size_t(index)];
    const SidebarButtonInteractionState state = rowState(index);
    return {SidebarButtonLook::background(SidebarButtonChrome::row(8, row.drawsSelectedSurface), state, m_scheme),
            state.scale(m_access.reduceMotion)};
}

// The look to paint now: the target is passed through m_motion, which may be between two looks.
// setHovered and setPressed start new animations from this value.
SidebarButtonMotion::Look SidebarListView::drawnLook(int index) const
{
    if (index < 0 || index >= int(m_rows.size()))
        return {};
    return m_motion.look(index, targetLook(index));
}

// Works out which button of a row lies under a point. The menu button and chevron are inside the
// row's rectangle, so they are tested before falling back to the row itself.
SidebarListView::Part SidebarListView::partAt(int index, const QPoint &pos) const
{
    if (index < 0)
        return Part::none;
    const SidebarRow &row = m_rows[std::size_t(index)];
    if (row.kind == SidebarRow::Kind::sectionHeader) {
        // Header controls take the pointer only on the hovered header, which is also when the
        // pointer makes them visible.
        if (m_hovered == index) {
            if (headerControlRect(index, 0).contains(pos))
                return Part::header0;
            if (headerControlRect(index, 1).contains(pos))
                return Part::header1;
        }
        return Part::none;
    }
    if (!row.isClickable() || !rowRect(index).contains(pos))
        return Part::none;
    if (row.hasMenu() && m_hovered == index && menuButtonRect(index).contains(pos))
        return Part::menu;
    if (row.hasChevron && chevronRect(index).contains(pos))
        return Part::chevron;
    return Part::row;
}

// Moves the hover to another row, or to none with -1. The old look must be captured before
// m_hovered changes, because drawnLook reads m_hovered through rowState.
void SidebarListView::setHovered(int index)
{
    if (m_hovered == index)
        return;
    // Both rows ease from what they show now.
    for (const int row : {m_hovered, index})
        if (row >= 0 && row < int(m_rows.size()))
            m_motion.change(row, drawnLook(row), SidebarButtonMotion::hoverDuration);
    const int old = std::exchange(m_hovered, index);
    if (old >= 0)
        update(rowRect(old).adjusted(-2, -2, 2, 2));
    if (index >= 0)
        update(rowRect(index).adjusted(-2, -2, 2, 2));
}

void SidebarListView::mouseMoveEvent(QMouseEvent *event)
{
    const int index = rowAt(event->position().toPoint().y());
    // Section headers count as hoverable even when they are not clickable, since hovering is what
    // shows their controls.
    setHovered(index >= 0 && (m_rows[std::size_t(index)].isClickable()
                              || m_rows[std::size_t(index)].kind == SidebarRow::Kind::sectionHeader)
                   ? index
                   : -1);
}

void SidebarListView::leaveEvent(QEvent *)
{
    setHovered(-1);
}

void SidebarListView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !isEnabled())
        return;
    const QPoint pos = event->position().toPoint();
    const int index = rowAt(pos.y());
    // partAt accepts the menu button and header controls on the hovered row only, so hover must be
    // brought up to date before it is called.
    setHovered(index);
    // Using the mouse hides the focus outline but keeps m_focused, so the arrow keys continue from
    // the same stop.
    m_keyboardFocus = false;
    setPressed(index, partAt(index, pos));
}

void SidebarListView::setPressed(int index, Part part)
{
    const int old = m_pressed;
    const bool wasRow = m_pressedPart == Part::row;
    // A row's look depends on whether the row part is pressed, not on which other part is.
    // Changing between, say, menu and chevron on the same row therefore records the part without
    // an animation or repaint.
    if (old == index && wasRow == (part == Part::row)) {
        m_pressedPart = part;
        return;
    }
    // As with hover, the current looks are captured before the fields below change them.
    for (const int row : {old, index})
        if (row >= 0 && row < int(m_rows.size()))
            m_motion.change(row, drawnLook(row), SidebarButtonMotion::pressDuration);
    m_pressed = index;
    m_pressedPart = part;
    for (const int row : {old, index})
        if (row >= 0 && row < int(m_rows.size()))
            update(rowRect(row).adjusted(-2, -2, 2, 2));
}

void SidebarListView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    // Copied first, because setPressed clears both fields.
    const int index = m_pressed;
    const Part part = m_pressedPart;
    setPressed(-1, Part::none);
    // A click counts only if the button is released on the same part of the same row. Pressing the
    // chevron and releasing on the row does nothing.
    if (index < 0 || rowAt(pos.y()) != index || partAt(index, pos) != part || part == Part::none)
        return;
    activate(index, part, event->globalPosition().toPoint());
}

// Common end of mouse, keyboard and accessibility input. The index must be valid. The copy also
// keeps the running handler alive: a setRows inside it would otherwise destroy the std::function
// being called. The position is used by the menu and header handlers only.
void SidebarListView::activate(int index, Part part, const QPoint &globalPos)
{
    // The handler may replace the rows: copy what it needs first.
    const SidebarRow row = m_rows[std::size_t(index)];
    callSafely(logger, "SidebarListView::activate", [&] {
        switch (part) {
        case Part::row:
            if (row.onClick)
                row.onClick();
            break;
        case Part::menu:
            if (row.onMenu)
                row.onMenu(globalPos);
            break;
        case Part::chevron:
            if (row.onChevron)
                row.onChevron();
            break;
        case Part::header0:
        case Part::header1:
            if (row.onHeaderControl)
                row.onHeaderControl(part == Part::header0 ? 0 : 1, globalPos);
            break;
        case Part::none:
            break;
        }
    });
}

// Lists the places the keyboard can stop at, from top to bottom. A clickable row is one stop with
// control -1, and a section header gives one stop per control. A header with two controls followed
// by a thread gives {0,0}, {0,1}, {1,-1}.
std::vector<SidebarListView::Stop> SidebarListView::focusStops() const
{
    std::vector<Stop> stops;
    for (int i = 0; i < int(m_rows.size()); ++i) {
        const SidebarRow &row = m_rows[std::size_t(i)];
        if (row.isClickable())
            stops.push_back({i, -1});
        else if (row.kind == SidebarRow::Kind::sectionHeader)
            for (int c = 0; c < std::min(int(row.headerControls.size()), int(maxHeaderControls)); ++c)
                stops.push_back({i, c});
    }
    return stops;
}

void SidebarListView::moveFocus(int step)
{
    const std::vector<Stop> stops = focusStops();
    if (stops.empty())
        return;
    // The stop after (or before) the current one; from none, the first (or last).
    int at = -1;
    // If the current row and control are no longer a stop, for example after setRows, at stays -1
    // and the move starts from an end of the list.
    for (int i = 0; i < int(stops.size()); ++i)
        if (stops[std::size_t(i)].row == m_focused && stops[std::size_t(i)].control == m_focusedControl)
            at = i;
    const int next = at < 0 ? (step > 0 ? 0 : int(stops.size()) - 1) : at + step;
    // Focus does not wrap round: at either end the key leaves it where it is.
    if (next < 0 || next >= int(stops.size()))
        return;
    const int oldRow = m_focused;
    m_focused = stops[std::size_t(next)].row;
    m_focusedControl = stops[std::size_t(next)].control;
    m_keyboardFocus = true;
    for (const int row : {oldRow, m_focused})
        if (row >= 0 && row < int(m_rows.size()))
            update(rowRect(row).adjusted(-2, -2, 2, 2));
    // Comes after the focus fields are set, because announceFocus reads them to choose the object
    // to report.
    announceFocus();
}

void SidebarListView::announceFocus()
{
    // A screen reader follows the focused row or header control.
    if (!QAccessible::isActive() || !hasFocus() || m_focused < 0)
        return;
    QAccessibleInterface *part =
        m_focusedControl >= 0 ? accessibleHeaderControl(m_focused, m_focusedControl) : accessibleRow(m_focused);
    if (part) {
        QAccessibleEvent focus(part, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

// Tells whether a header must show its controls although the pointer is elsewhere.
bool SidebarListView::keyboardOnControl(int index) const
{
    return m_keyboardFocus && hasFocus() && m_focused == index && m_focusedControl >= 0;
}

void SidebarListView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    // Up and Down are consumed even when the focus cannot move, so they do not reach the parent
    // widget.
    case Qt::Key_Down:
        moveFocus(1);
        return;
    case Qt::Key_Up:
        moveFocus(-1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (m_focused >= 0 && m_focused < int(m_rows.size())) {
            if (m_focusedControl >= 0)
                activateHeaderControl(m_focused, m_focusedControl);
            else
                activate(m_focused, Part::row, mapToGlobal(rowRect(m_focused).center()));
        }
        return;
    case Qt::Key_Menu:
        // The Menu key applies when the row itself is the stop, not one of its header controls.
        // The menu position here is the row's lower right corner rather than the button's.
        if (m_focused >= 0 && m_focused < int(m_rows.size()) && m_focusedControl < 0
            && m_rows[std::size_t(m_focused)].hasMenu())
            activate(m_focused, Part::menu, mapToGlobal(rowRect(m_focused).bottomRight()));
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Arriving by Tab or Backtab turns the focus outline on; arriving by a click does not. With no
// earlier stop, both directions start at the first one; otherwise the remembered stop is announced
// again.
void SidebarListView::focusInEvent(QFocusEvent *event)
{
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
        m_keyboardFocus = true;
        if (m_focused < 0)
            moveFocus(1);
        else
            announceFocus();
    }
    update();
}

void SidebarListView::focusOutEvent(QFocusEvent *)
{
    // m_focused is left alone, so tabbing back in returns to the same stop.
    m_keyboardFocus = false;
    update();
}

bool SidebarListView::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int index = rowAt(help->pos().y());
        QString text;
        if (index >= 0) {
            const SidebarRow &row = m_rows[std::size_t(index)];
            // The chevron's help replaces the row's own while the pointer is on it. Below, the
            // name of a header control under the pointer replaces either, but only on the hovered
            // header, where the control is visible.
            text = chevronRect(index).contains(help->pos()) ? row.chevronHelp : row.help;
            for (int c = 0; c < int(row.headerControlNames.size()); ++c)
                if (m_hovered == index && headerControlRect(index, c).contains(help->pos()))
                    text = row.headerControlNames[c];
        }
        // Hiding explicitly removes a tip that is still showing from a neighbouring row or part.
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}

// Paints just the rows that meet the damaged area, from the first one found until a row's top lies
// below it.
void SidebarListView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect area = event->rect();
    int index = std::max(0, rowAt(area.top()));
    // The area may begin in the spacing between rows, where rowAt finds nothing. The search then
    // takes the nearest row above: with tops 0 and 32 and rows 30 high, 31 starts at row 0.
    if (rowAt(area.top()) < 0) {
        const auto it = std::upper_bound(m_tops.begin(), m_tops.end(), area.top());
        index = std::max(0, int(it - m_tops.begin()) - 1);
    }
    for (; index < int(m_rows.size()) && m_tops[std::size_t(index)] <= area.bottom(); ++index)
        paintRow(painter, index);
}

void SidebarListView::paintHeaderControls(QPainter &painter, int index) const
{
    const SidebarRow &row = m_rows[std::size_t(index)];
    const QColor main = painting::primaryLabel(m_scheme);
    const QColor tertiary = SemanticColors::tertiaryForeground().resolve(m_scheme);
    const bool pointerOver = m_hovered == index;
    for (int c = 0; c < std::min(int(row.headerControls.size()), int(maxHeaderControls)); ++c) {
        const QRect control = headerControlRect(index, c);
        const bool focused = keyboardOnControl(index) && m_focusedControl == c;
        // The hovered control is not stored anywhere, so the pointer's position is read again at
        // paint time.
        const bool hovered = pointerOver && control.contains(mapFromGlobal(QCursor::pos()));
        const SidebarButtonInteractionState state(false, hovered, false, focused, isEnabled());
        if (const qreal opacity = SidebarButtonLook::compactInteractionOpacity(state); opacity > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(painting::withAlpha(main, opacity));
            painter.drawPath(continuousRoundedRect(control, 6));
        }
        if (const auto outline = SidebarButtonLook::outline(focused, false, m_access, m_scheme)) {
            // A stroke is centred on its path, so moving the path in by half the width keeps the
            // outline inside the control.
            const qreal inset = outline->width / 2;
            painter.setPen(QPen(outline->color, outline->width));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(continuousRoundedRect(QRectF(control).adjusted(inset, inset, -inset, -inset), 6));
        }
        painting::icon(painter, row.headerControls[c], QPointF(control.center()) - QPointF(6, 6), 12, tertiary);
    }
}

// Paints one row from back to front. Gaps, empty texts and section headers finish early. Other
// rows draw their button, scaled by the current look, then the chevron, indent line and menu
// button unscaled on top.
void SidebarListView::paintRow(QPainter &painter, int index) const
{
    using Kind = SidebarRow::Kind;
    const SidebarRow &row = m_rows[std::size_t(index)];
    const QRect rect = rowRect(index);
    const ColorScheme scheme = m_scheme;
    const QColor secondary = SemanticColors::secondaryForeground().resolve(scheme);
    const QColor tertiary = SemanticColors::tertiaryForeground().resolve(scheme);
    const QColor main = painting::primaryLabel(scheme);
    const bool hovered = m_hovered == index;

    if (row.kind == Kind::gap) {
        // A gap is blank space unless its id is "divider", which adds a line one pixel high.
        if (row.id == QLatin1String("divider"))
            painter.fillRect(QRectF(rect.left() + 8, rect.center().y(), rect.width() - 16, 1),
                             SemanticColors::divider().resolve(scheme));
        return;
    }
    if (row.kind == Kind::emptyText) {
        painter.setFont(painting::font(this, 12));
        painter.setPen(tertiary);
        painter.drawText(rect.adjusted(8, 6, -8, -6), Qt::AlignLeft | Qt::AlignVCenter, row.title);
        return;
    }
    if (row.kind == Kind::sectionHeader) {
        const QRect text = rect.adjusted(8, 8, -8, 0);
        painter.setFont(painting::font(this, 11, QFont::Medium));
        painter.setPen(tertiary);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, row.title);
        // The controls show under the pointer, and while the keyboard is on one.
        if (hovered || keyboardOnControl(index))
            paintHeaderControls(painter, index);
        return;
    }

    // The group row's own background, behind both of its buttons.
    if (row.backgroundActive) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(SidebarButtonLook::selectedSurfaceColor(scheme));
        painter.drawPath(continuousRoundedRect(rect, 8));
    }
    const SidebarButtonChrome chrome = SidebarButtonChrome::row(8, row.drawsSelectedSurface);
    const SidebarButtonInteractionState state = rowState(index);
    const SidebarButtonMotion::Look look = drawnLook(index);
    QRect button = rect;
    // The row's own button ends just before the chevron, so highlight, outline and scaling leave
    // the chevron out.
    if (row.hasChevron)
        button.setRight(chevronRect(index).left() - 1);
    // Scale and label opacity last until the matching restore. The footer tile returns early and
    // therefore needs a restore of its own.
    painter.save();
    const qreal scale = look.scale;
    if (scale != 1) {
        // Moving the origin to the button's centre and back makes it scale about its middle
        // instead of the view's corner.
        painter.translate(QRectF(button).center());
        painter.scale(scale, scale);
        painter.translate(-QRectF(button).center());
    }
    if (SidebarButtonLook::drawsSelectedSurface(chrome, state)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(SidebarButtonLook::selectedSurfaceColor(scheme));
        painter.drawPath(continuousRoundedRect(button, 8));
        painter.setPen(QPen(painting::withAlpha(SemanticColors::divider().resolve(scheme), 0.6), 0.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(continuousRoundedRect(QRectF(button).adjusted(0.25, 0.25, -0.25, -0.25), 8));
    }
    // The eased background goes over the selected surface, so a selected row can still show hover
    // and press.
    const QColor highlight = look.background;
    if (highlight.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(highlight);
        painter.drawPath(continuousRoundedRect(button, 8));
    }
    if (const auto outline = SidebarButtonLook::outline(
            m_keyboardFocus && m_focused == index && m_focusedControl < 0 && hasFocus(), row.selected, m_access, scheme)) {
        painter.setPen(QPen(outline->color, outline->width));
        painter.setBrush(Qt::NoBrush);
        const qreal inset = outline->width / 2;
        painter.drawPath(continuousRoundedRect(QRectF(button).adjusted(inset, inset, -inset, -inset), 8));
    }
    // Applies to the icons, badge and text that follow, until the restore.
    painter.setOpacity(SidebarButtonLook::labelOpacity(state));

    const bool emphasised = row.selected || row.unread;
    const QColor label = emphasised ? main : secondary;
    // From here x moves right and right moves left as items are placed; the title gets what
    // remains between them.
    int x = button.left() + (row.kind == Kind::child ? 10 : 8);
    const int midY = button.center().y();
    int right = button.right() - 8;
    // Makes room for the menu button, which is drawn last over this end of the row.
    if (row.hasMenu() && hovered)
        right -= 28;

    switch (row.kind) {
    case Kind::nav:
    case Kind::group: {
        if (row.roundAvatar) {
            const QRectF circle(x + 3, midY - 8 + 1, 16, 16);
            painter.save();
            // Multiplied, so the icon's own opacity adds to the label opacity instead of replacing
            // it.
            painter.setOpacity(painter.opacity() * row.iconOpacity);
            painter.setPen(Qt::NoPen);
            painter.setBrush(painting::withAlpha(tertiary, 0.2));
            painter.drawEllipse(circle);
            // Without a picture, the tinted circle alone stands in for the avatar.
            if (!row.avatar.isNull()) {
                QPainterPath clip;
                clip.addEllipse(circle);
                painter.setClipPath(clip);
                painter.drawImage(circle, row.avatar);
            }
            painter.restore();
        } else {
            painting::icon(painter, row.icon, QPointF(x + 3, midY - 8 + 1), 16, label);
        }
        x += 22 + 8;
        painter.setFont(painting::font(this, 13));
        break;
    }
    case Kind::child:
        painter.setFont(painting::font(this, 12, QFont::Medium));
        break;
    case Kind::footerTile: {
        const QRectF tile(button.left() + 6, midY - 14 + 1, 28, 28);
        const QPainterPath shape = continuousRoundedRect(tile, 7);
        painter.setPen(Qt::NoPen);
        painter.setBrush(painting::withAlpha(tertiary, 0.2));
        painter.drawPath(shape);
        if (!row.avatar.isNull()) {
            painter.save();
            painter.setClipPath(shape);
            painter.drawImage(tile, row.avatar);
            painter.restore();
        } else if (!row.icon.isEmpty()) {
            painting::icon(painter, row.icon, tile.center() - QPointF(8, 8), 16, main);
        }
        const int textX = int(tile.right()) + 10;
        // A title alone is centred on midY. With a subtitle it starts at midY - 15 and ends at
        // midY, and the subtitle begins at midY + 1, so the two do not overlap.
        const QRect titleRect(textX, midY - (row.subtitle.isEmpty() ? 8 : 15), std::max(0, right - textX), 16);
        painter.setFont(painting::font(this, 12, QFont::Medium));
        painter.setPen(main);
        painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(row.title, Qt::ElideRight, titleRect.width()));
        if (!row.subtitle.isEmpty()) {
            const QRect subRect(textX, midY + 1, std::max(0, right - textX), 14);
            painter.setFont(painting::font(this, 10));
            painter.setPen(secondary);
            painter.drawText(subRect, Qt::AlignLeft | Qt::AlignVCenter,
                             painter.fontMetrics().elidedText(row.subtitle, Qt::ElideRight, subRect.width()));
        }
        painter.restore();
        return;
    }
    case Kind::thread:
    case Kind::pinnedTask:
        if (row.pinned || row.kind == Kind::pinnedTask) {
            // The pin and its space take 18 pixels, so the title starts further right than on an
            // unpinned thread.
            painting::icon(painter, QStringLiteral("pin"), QPointF(x, midY - 6 + 1), 12, painting::withAlpha(secondary, 0.5));
            x += 12 + 6;
        }
        painter.setFont(painting::font(this, 12, row.unread ? QFont::Medium : QFont::Normal));
        break;
    default:
        break;
    }

    if (row.badge) {
        const int w = painting::badgeWidth(this, *row.badge);
        painting::badge(painter, this, QRectF(right - w + 1, midY - 10 + 1, w, 20), *row.badge, row.destructiveBadge, scheme);
        // With right at 190 and a badge 20 wide, the badge covers 171 to 190 and the next item
        // must end by 162.
        right -= w + 8;
    }
    // The trailing glyphs give way to the menu button on hover.
    if (!hovered || !row.hasMenu()) {
        // Placed from the right edge inwards, so walking the list backwards keeps its order on
        // screen. With right at 190, the last glyph starts at 177 and the one before it at 157.
        for (auto it = row.trailingGlyphs.crbegin(); it != row.trailingGlyphs.crend(); ++it) {
            painting::icon(painter, *it, QPointF(right - 14 + 1, midY - 7 + 1), 14, painting::withAlpha(secondary, 0.6));
            right -= 14 + 6;
        }
    }
    painter.setPen(label);
    // In a very narrow row right can pass x, so the width is held at zero.
    const QRect textRect(x, button.top(), std::max(0, right - x), button.height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(row.title, Qt::ElideRight, textRect.width()));
    // Ends the scale and opacity: the parts below keep their full size while the button is
    // pressed.
    painter.restore();

    if (row.hasChevron) {
        const QRect chevron = chevronRect(index);
        // The chevron is a button of its own: outlined with button shapes.
        if (const auto outline = SidebarButtonLook::outline(false, false, m_access, scheme)) {
            const qreal inset = outline->width / 2;
            painter.setPen(QPen(outline->color, outline->width));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(continuousRoundedRect(QRectF(chevron).adjusted(inset, inset, -inset, -inset), 6));
        }
        painter.save();
        // With the origin at the chevron's centre, the half turn for an expanded row flips the
        // arrow in place.
        painter.translate(QRectF(chevron).center());
        if (row.expanded)
            painter.rotate(180);
        painting::icon(painter, QStringLiteral("arrow-down-01"), QPointF(-5.5, -5.5), 11, tertiary);
        painter.restore();
    }
    if (row.indented) {
        // The guide line sits left of the indented row and covers the spacing too, so the lines of
        // neighbouring indented rows join into one.
        painter.fillRect(QRect(rect.left() - 9, rect.top() - rowSpacing / 2, 1, rect.height() + rowSpacing),
                         SemanticColors::divider().resolve(scheme));
    }
    if (row.hasMenu() && hovered) {
        const QRect menu = menuButtonRect(index);
        painter.setPen(Qt::NoPen);
        // The translucent backing mutes whatever the row has drawn under the button.
        painter.setBrush(painting::withAlpha(SemanticColors::background().resolve(scheme), 0.7));
        painter.drawPath(continuousRoundedRect(menu, 6));
        painting::icon(painter, QStringLiteral("more-horizontal"), QPointF(menu.center()) - QPointF(8, 8) + QPointF(0.5, 0.5), 16,
             secondary);
    }
}

} // namespace zelm::sidebar

#include "moc_SidebarListView.cpp"
