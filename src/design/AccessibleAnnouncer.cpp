/*
 * Lets a one-pixel widget have its text read out by a screen reader. The factory gives the
 * announcer and its child accessible interfaces that return the announcer's current text as their
 * name. announce() stores the text before it shows the widget, so the text is in place when the
 * reader asks for it.
 */
#include "design/AccessibleAnnouncer.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <mutex>

namespace zelm {

namespace {

// Marks the child for the factory, which would otherwise see a plain QWidget.
const QString textName = QStringLiteral("announcement.text");

AccessibleAnnouncer *announcerOf(const QObject *object)
{
    return object ? qobject_cast<AccessibleAnnouncer *>(object->parent()) : nullptr;
}

class AnnouncerAccessible final : public QAccessibleWidget {
public:
    explicit AnnouncerAccessible(AccessibleAnnouncer *announcer)
        : QAccessibleWidget(announcer, QAccessible::Notification)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<AccessibleAnnouncer *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// The notification's one label, as a screen reader reads it.
class AnnouncerTextAccessible final : public QAccessibleWidget {
public:
    explicit AnnouncerTextAccessible(QWidget *text) : QAccessibleWidget(text, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            if (AccessibleAnnouncer *announcer = announcerOf(object()))
                return announcer->text();
        return QAccessibleWidget::text(t);
    }
};

// Null for other objects lets Qt go on to its other factories.
QAccessibleInterface *announcerFactory(const QString &, QObject *object)
{
    if (auto *announcer = qobject_cast<AccessibleAnnouncer *>(object))
        return new AnnouncerAccessible(announcer);
    if (object && object->objectName() == textName && announcerOf(object))
        return new AnnouncerTextAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

AccessibleAnnouncer::AccessibleAnnouncer(QWidget *parent) : QWidget(parent)
{
    static std::once_flag once;
    // One registration serves all announcers; the first one constructed makes it.
    std::call_once(once, [] { QAccessible::installFactory(&announcerFactory); });
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // One pixel in the corner: a screen reader skips what has no size.
    setGeometry(0, 0, 1, 1);
    auto *text = new QWidget(this);
    text->setObjectName(textName);
    text->setGeometry(0, 0, 1, 1);
    // The child isn't hidden itself, so it is shown and hidden along with the announcer.
    hide();
}

void AccessibleAnnouncer::announce(const QString &text)
{
    m_text = text;
    // An announcer still visible from the last text must be hidden first, or show() would change
    // nothing and the new text would go unread.
    hide();
    // Shown only on a page on screen, not later when the page appears.
    if (!parentWidget() || !parentWidget()->isVisible())
        return;
    // Each showing is read out.
    raise();
    show();
}

void AccessibleAnnouncer::clear()
{
    hide();
    m_text.clear();
}

QString AccessibleAnnouncer::text() const
{
    return m_text;
}

} // namespace zelm

#include "moc_AccessibleAnnouncer.cpp"
