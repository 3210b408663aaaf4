/*
 * Exposes the painted list to assistive technology as a small tree: the list, its rows, and under
 * a row either a "More" button or its header controls. The row and control objects hold a pointer
 * to the view and indexes rather than content, and answer from the view's current rows. Parent and
 * child lookups go back through the view, which builds these objects with the factory functions at
 * the end and registers them by id. Actions also end in the view, on the path that mouse and
 * keyboard input take.
 */
#include "sidebar/views/SidebarListAccessible.h"

#include "sidebar/views/SidebarListView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

#include <algorithm>

#include <mutex>

namespace zelm::sidebar {

namespace {

using Kind = SidebarRow::Kind;

// The list: its children are the rows that show something (gaps and
// dividers are left out).
class ListAccessible final : public QAccessibleWidget {
public:
    explicit ListAccessible(SidebarListView *list) : QAccessibleWidget(list, QAccessible::List) {}

    // The cast holds because listFactory creates this object only after a qobject_cast to
    // SidebarListView has succeeded.
    SidebarListView *list() const { return static_cast<SidebarListView *>(widget()); }

    int childCount() const override { return int(list()->accessibleRows().size()); }
    QAccessibleInterface *child(int position) const override
    {
        // A child position counts the non-gap rows, so it differs from a row index: with rows
        // header, gap, thread, position 1 is row 2.
        const std::vector<int> rows = list()->accessibleRows();
        if (position < 0 || position >= int(rows.size()))
            return nullptr;
        return list()->accessibleRow(rows[std::size_t(position)]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Comparing pointers works because the view hands out the same registered object for a row
        // until its rows change.
        const std::vector<int> rows = list()->accessibleRows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (list()->accessibleRow(rows[i]) == child)
                return int(i);
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Qt passes screen coordinates; only y decides the row.
        const QPoint local = list()->mapFromGlobal(QPoint(x, y));
        const int index = list()->rowAt(local.y());
        // The negative check has to come first, because rowAt gives -1 between rows and below the
        // last one, and that cannot index rows().
        if (index < 0 || list()->rows()[std::size_t(index)].kind == Kind::gap)
            return nullptr;
        return list()->accessibleRow(index);
    }
    QAccessibleInterface *focusChild() const override
    {
        // The view keeps its focused row after losing keyboard focus, so hasFocus() must be asked
        // as well.
        const int focused = list()->focusedRow();
        if (!list()->hasFocus() || focused < 0)
            return nullptr;
        // While a header control is the focus stop, the control is reported rather than the header
        // that holds it.
        if (list()->focusedControl() >= 0)
            return list()->accessibleHeaderControl(focused, list()->focusedControl());
        return list()->accessibleRow(focused);
    }
};

// Shared by a row and its "More" button: each reads the list's row at every
// question, so nothing stale is ever reported.
class RowPart : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowPart(SidebarListView *list, int index) : m_list(list), m_index(index) {}

    // The pointer turns null when the view is destroyed, and the index can fall past the end of a
    // shorter list. Methods that read row() test this first.
    bool isValid() const override { return m_list && m_index < int(m_list->rows().size()); }
    // A row is painted, not a QObject, so it is known to Qt through its registered id alone.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list && m_list->window() ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString &) override {}
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The action interface is a second base class at its own address, so the pointer must be
        // converted before it is returned as void*.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

protected:
    // No bounds check here: the caller must have seen isValid() return true.
    const SidebarRow &row() const { return m_list->rows()[std::size_t(m_index)]; }
    QRect global(const QRect &local) const
    {
        // A null rectangle means that the part does not exist, so it is returned unmapped rather
        // than given a place on the screen.
        return local.isNull() ? QRect() : QRect(m_list->mapToGlobal(local.topLeft()), local.size());
    }

    QPointer<SidebarListView> m_list;
    int m_index;
};

class RowAccessible final : public RowPart {
public:
    using RowPart::RowPart;

    QAccessibleInterface *parent() const override
    {
        // Asking Qt for the view's interface leads to the ListAccessible that listFactory makes.
        return m_list ? QAccessible::queryAccessibleInterface(m_list.data()) : nullptr;
    }
    // A thread row's "More" button, or a header's controls.
    int childCount() const override
    {
        if (!isValid())
            return 0;
        // The menu takes precedence: a row that has one reports a single child, even if it also
        // had header controls.
        if (row().hasMenu())
            return 1;
        // The cap matches accessibleHeaderControl, which returns null from maxHeaderControls
        // upwards.
        return std::min(int(row().headerControls.size()), int(SidebarListView::maxHeaderControls));
    }
    QAccessibleInterface *child(int position) const override
    {
        // childCount() is 0 for an invalid row, so this test also protects the row() call below.
        if (position < 0 || position >= childCount())
            return nullptr;
        return row().hasMenu() ? m_list->accessibleRowMenu(m_index) : m_list->accessibleHeaderControl(m_index, position);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // The parameter hides the method of the same name, hence this->child.
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child)
                return i;
        return -1;
    }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        switch (t) {
        case QAccessible::Name:
            return row().title;
        case QAccessible::Description:
            // For an unread row the description is "Unread" and its subtitle is not reported.
            return row().unread ? QStringLiteral("Unread") : row().subtitle;
        case QAccessible::Help:
            return row().help;
        default:
            return {};
        }
    }
    QRect rect() const override { return isValid() ? global(m_list->rowRect(m_index)) : QRect(); }
    QAccessible::Role role() const override
    {
        if (!isValid())
            return QAccessible::NoRole;
        switch (row().kind) {
        case Kind::sectionHeader:
            return QAccessible::Heading;
        case Kind::emptyText:
            return QAccessible::StaticText;
        // Gap rows would land here too, but accessibleRow returns null for them.
        default:
            return QAccessible::ListItem;
        }
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        // Return early, since the questions below read row().
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.invisible = !m_list->isVisible();
        if (row().isClickable()) {
            s.selectable = true;
            s.selected = row().selected;
            s.focusable = true;
            // Compares with the row index alone; which control has the focus is not considered
            // here.
            s.focused = m_list->hasFocus() && m_list->focusedRow() == m_index;
            s.hotTracked = m_list->hoveredRow() == m_index;
            if (row().hasChevron) {
                s.expandable = true;
                s.expanded = row().expanded;
                // Expanded and collapsed are opposites, and both stay unset on a row without a
                // chevron.
                s.collapsed = !row().expanded;
            }
        } else {
            s.readOnly = true;
        }
        return s;
    }
    QStringList actionNames() const override
    {
        if (!isValid() || !row().isClickable())
            return {};
        QStringList names{pressAction()};
        if (row().hasMenu())
            names << showMenuAction();
        return names;
    }
    // The handler behind either call may replace the view's rows, which deletes this object.
    // Nothing may touch its members after activateRow or openRowMenu.
    void doAction(const QString &name) override
    {
        if (!isValid())
            return;
        if (name == pressAction() && row().isClickable())
            m_list->activateRow(m_index);
        else if (name == showMenuAction() && row().hasMenu())
            m_list->openRowMenu(m_index);
    }
};

// The row's "More" button, there for assistive technology even while the
// pointer is elsewhere and the button is not drawn.
class RowMenuAccessible final : public RowPart {
public:
    using RowPart::RowPart;

    QAccessibleInterface *parent() const override { return m_list ? m_list->accessibleRow(m_index) : nullptr; }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return isValid() && t == QAccessible::Name ? QStringLiteral("More") : QString();
    }
    // The rectangle comes from layout and not from hover, so it is there while the button is not
    // drawn.
    QRect rect() const override { return isValid() ? global(m_list->menuButtonRect(m_index)) : QRect(); }
    QAccessible::Role role() const override { return QAccessible::ButtonMenu; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invalid = !isValid();
        s.invisible = !isValid() || !m_list->isVisible();
        s.hasPopup = true;
        return s;
    }
    // Both names do the same thing: they open the menu.
    QStringList actionNames() const override { return {pressAction(), showMenuAction()}; }
    void doAction(const QString &name) override
    {
        if (isValid() && row().hasMenu() && (name == pressAction() || name == showMenuAction()))
            m_list->openRowMenu(m_index);
    }
};

// A section header's control: its options menu or "New chat", there for the
// keyboard and assistive technology even while the pointer is elsewhere.
class HeaderControlAccessible final : public RowPart {
public:
    HeaderControlAccessible(SidebarListView *list, int index, int control) : RowPart(list, index), m_control(control) {}

    // The base check must run first, because row() is read to compare the control index with the
    // number of controls.
    bool isValid() const override { return RowPart::isValid() && m_control < int(row().headerControls.size()); }
    QAccessibleInterface *parent() const override { return m_list ? m_list->accessibleRow(m_index) : nullptr; }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || t != QAccessible::Name)
            return {};
        // The names are a separate list that may be shorter than the controls; a control beyond
        // its end has an empty name.
        return m_control < int(row().headerControlNames.size()) ? row().headerControlNames[m_control] : QString();
    }
    QRect rect() const override { return isValid() ? global(m_list->headerControlRect(m_index, m_control)) : QRect(); }
    // The first control opens the section's menu.
    QAccessible::Role role() const override { return m_control == 0 ? QAccessible::ButtonMenu : QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invalid = !isValid();
        s.invisible = !isValid() || !m_list->isVisible();
        s.focusable = true;
        // Row and control must both match, since the controls of one header share its row index.
        s.focused = isValid() && m_list->hasFocus() && m_list->focusedRow() == m_index
                    && m_list->focusedControl() == m_control;
        s.hasPopup = m_control == 0;
        return s;
    }
    QStringList actionNames() const override
    {
        return m_control == 0 ? QStringList{pressAction(), showMenuAction()} : QStringList{pressAction()};
    }
    void doAction(const QString &name) override
    {
        // Control 0 accepts both action names and the others only a press. As with a row, the
        // handler may delete this object, so the call comes last.
        if (isValid() && (name == pressAction() || (m_control == 0 && name == showMenuAction())))
            m_list->activateHeaderControl(m_index, m_control);
    }

private:
    int m_control;
};

// The class name is ignored and the cast decides. Returning null for other objects lets Qt go on
// to its other factories.
QAccessibleInterface *listFactory(const QString &, QObject *object)
{
    if (auto *list = qobject_cast<SidebarListView *>(object))
        return new ListAccessible(list);
    return nullptr;
}

} // namespace

void installSidebarListAccessibility()
{
    // Each list's constructor calls this, but one factory serves all lists in the process.
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(&listFactory); });
}

// The caller receives a new, unregistered object and has to register it; the view does so at once
// in accessiblePart. The same holds for the two functions below.
QAccessibleInterface *makeSidebarRowAccessible(SidebarListView *list, int index)
{
    return new RowAccessible(list, index);
}

QAccessibleInterface *makeSidebarRowMenuAccessible(SidebarListView *list, int index)
{
    return new RowMenuAccessible(list, index);
}

QAccessibleInterface *makeSidebarHeaderControlAccessible(SidebarListView *list, int index, int control)
{
    return new HeaderControlAccessible(list, index, control);
}

} // namespace zelm::sidebar
