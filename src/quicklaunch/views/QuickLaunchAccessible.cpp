/*
 * Answers screen readers for launcher widgets that paint their own content. The factory registered
 * with Qt picks a wrapper by the object's type: the row list becomes a list node whose children
 * have no widget of their own, and a recording row becomes a list item backed by its widget. An
 * entry's interface holds just the list and a position, and reads the entry's data afresh at each
 * question, so it must first check that the position still exists. The list hands these interfaces
 * back through accessibleEntry, which the lookups by index, pointer and screen point share.
 */
#include "quicklaunch/views/QuickLaunchAccessible.h"

#include "quicklaunch/views/QuickLaunchRecordingsSectionView.h"
#include "quicklaunch/views/QuickLaunchRowList.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>

namespace zelm::quicklaunch {

namespace {

using Entry = QuickLaunchRowList::Entry;

// The row list: a list whose children are its painted entries.
class RowListAccessible final : public QAccessibleWidget {
public:
    explicit RowListAccessible(QuickLaunchRowList *list) : QAccessibleWidget(list, QAccessible::List) {}

    QuickLaunchRowList *list() const { return static_cast<QuickLaunchRowList *>(widget()); }

    int childCount() const override { return int(list()->entries().size()); }
    QAccessibleInterface *child(int index) const override { return list()->accessibleEntry(index); }
    // Compares by pointer, so it works only if accessibleEntry gives the same object for a
    // position on repeated calls; a fresh object each time would end in -1.
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (list()->accessibleEntry(i) == child)
                return i;
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Screen readers ask in screen coordinates, while entryRect answers in the list's own.
        const QPoint local = list()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < childCount(); ++i)
            if (list()->entryRect(i).contains(local))
                return list()->accessibleEntry(i);
        return nullptr;
    }
    // Painted entries are no widgets and can't hold keyboard focus, so the selected one is
    // reported in that role; null when nothing is selected.
    QAccessibleInterface *focusChild() const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (list()->entries()[std::size_t(i)].selected)
                return list()->accessibleEntry(i);
        return nullptr;
    }
};

// One painted entry. It reads the list's entry at each question, and is
// dropped by the list when its entries change.
class RowAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowAccessible(QuickLaunchRowList *list, int position) : m_list(list), m_position(position) {}

    // The QPointer turns null when the list is destroyed, and a position can outlast a list that
    // shrinks: with 3 entries, 2 is valid and 3 is not. entry() indexes unchecked, so its callers
    // test this first.
    bool isValid() const override { return m_list && m_position < int(m_list->entries().size()); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        // windowHandle() is itself null until the top-level widget has a native window.
        return m_list && m_list->window() ? m_list->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return m_list ? QAccessible::queryAccessibleInterface(m_list) : nullptr; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return QString();
        const Entry &e = entry();
        switch (t) {
        case QAccessible::Name:
            return e.accessibleName.isEmpty() ? e.title : e.accessibleName;
        case QAccessible::Value:
            // An absent subtitle reads as an empty text, as does an absent shortcut below.
            return e.subtitle.value_or(QString());
        case QAccessible::Description:
            return e.hint;
        case QAccessible::Accelerator:
            return e.shortcut.value_or(QString());
        default:
            return QString();
        }
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = m_list->entryRect(m_position);
        // The size is the same in both coordinate systems, so just the corner is mapped.
        return QRect(m_list->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::Role role() const override
    {
        if (!isValid())
            return QAccessible::NoRole;
        switch (entry().kind) {
        case Entry::Kind::Header:
        case Entry::Kind::RecordingHeader:
            return QAccessible::Heading;
        case Entry::Kind::Status:
            return QAccessible::StaticText;
        case Entry::Kind::Row:
            break;
        }
        return QAccessible::ListItem;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            // Tells a client that still holds this interface that its entry is gone.
            s.invalid = true;
            return s;
        }
        const Entry &e = entry();
        s.invisible = !m_list->isVisible();
        if (e.kind == Entry::Kind::Row) {
            s.selectable = true;
            s.selected = e.selected;
            s.focusable = true;
            // Selection outlives the window's loss of focus, so a selected row counts as focused
            // only while its window is the active one.
            s.focused = e.selected && m_list->window()->isActiveWindow();
            s.hotTracked = m_list->hoveredPosition() == m_position;
        } else {
            s.readOnly = true;
        }
        if (e.kind == Entry::Kind::Status)
            s.busy = e.showsProgress;
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Qt reaches the actions through this call, not by a cast of its own. The static_cast
        // matters: the action base can lie at another address within the object, and a void
        // pointer carries no type to correct that later.
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    QStringList actionNames() const override
    {
        if (isValid() && entry().kind == Entry::Kind::Row)
            return {pressAction()};
        return {};
    }
    void doAction(const QString &name) override
    {
        if (name == pressAction() && isValid())
            m_list->activateEntry(m_position);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // Needs isValid() to hold: neither the list pointer nor the index is checked here.
    const Entry &entry() const { return m_list->entries()[std::size_t(m_position)]; }

    QPointer<QuickLaunchRowList> m_list;
    int m_position;
};

// A recording of the recordings section: an item with its title and
// subtitle; an interrupted one opens with a press.
class RecordingRowAccessible final : public QAccessibleWidget {
public:
    explicit RecordingRowAccessible(QuickLaunchRecordingRowView *row) : QAccessibleWidget(row, QAccessible::ListItem) {}

    QuickLaunchRecordingRowView *row() const { return static_cast<QuickLaunchRecordingRowView *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return row()->title();
        if (t == QAccessible::Value)
            return row()->subtitle();
        if (t == QAccessible::Description)
            return row()->opensRecovery() ? QStringLiteral("Open the recording") : QString();
        return QAccessibleWidget::text(t);
    }
    // Starts from the widget's own state and changes two flags. Selected follows the row's focused
    // flag, which is set when the row is built.
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = row()->opensRecovery();
        s.selected = row()->isFocused();
        return s;
    }
    // Offered in each state but Uploading, so pending and failed rows can be pressed as well as
    // interrupted ones.
    QStringList actionNames() const override
    {
        return row()->opensRecovery() ? QStringList{pressAction()} : QStringList();
    }
    void doAction(const QString &name) override
    {
        // Emits the same signal as a mouse click on the row, so both ways of opening share one
        // path.
        if (name == pressAction() && row()->opensRecovery())
            Q_EMIT row()->openRecovery();
    }
};

// Decides by qobject_cast and ignores the class name. Null means the object isn't handled here,
// and Qt goes on looking for another interface for it.
QAccessibleInterface *quickLaunchAccessibleFactory(const QString &, QObject *object)
{
    if (auto *list = qobject_cast<QuickLaunchRowList *>(object))
        return new RowListAccessible(list);
    if (auto *row = qobject_cast<QuickLaunchRecordingRowView *>(object))
        return new RecordingRowAccessible(row);
    return nullptr;
}

bool accessibilityInstalled = false;

} // namespace

void installQuickLaunchAccessibility()
{
    // The constructor of each recording row calls this, so later calls must cost next to nothing.
    // The flag has no lock: call it from the GUI thread.
    if (accessibilityInstalled)
        return;
    accessibilityInstalled = true;
    QAccessible::installFactory(quickLaunchAccessibleFactory);
}

QAccessibleInterface *makeQuickLaunchRowAccessible(QuickLaunchRowList *list, int position)
{
    return new RowAccessible(list, position);
}

} // namespace zelm::quicklaunch
