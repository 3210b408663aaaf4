/*
 * Hosts one feedback form at a time and replaces it when the state's open count moves. A count
 * change while the window is hidden only drops the old form and records the new count; showing the
 * window then makes the next one. A replaced form that is still busy stays as a hidden child,
 * watched by an event filter, until its work ends.
 */
#include "app/FeedbackWindowHost.h"

#include "app/FeedbackWindowState.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QDynamicPropertyChangeEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace zelm {

namespace {
const Logger logger("lifecycle");
constexpr const char *busyProperty = "busy";
constexpr const char *parkedProperty = "zelmParkedForm";
} // namespace

FeedbackWindowHost::FeedbackWindowHost(FeedbackWindowState &state, QWidget *parent)
    : QWidget(parent, Qt::Window), m_state(state)
{
    setObjectName(QString::fromLatin1(identifier));
    setWindowTitle(QString::fromLatin1(FeedbackWindowState::windowTitle));
    setFixedSize(contentSide, contentSide);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connectGuarded(&m_state, &FeedbackWindowState::openCountChanged, this, logger,
                   "FeedbackWindowHost::openCountChanged", [this] { rebuild(); });
}

void FeedbackWindowHost::setContentFactory(ContentFactory factory)
{
    m_factory = std::move(factory);
    rebuild();
}

void FeedbackWindowHost::showEvent(QShowEvent *event)
{
    // The form is null after a rebuild that ran while hidden. Qt marks the widget visible before
    // it sends this event, so rebuild() gets past its visibility check here.
    if (!m_content || m_generation != m_state.openCount())
        rebuild();
    QWidget::showEvent(event);
}

bool FeedbackWindowHost::eventFilter(QObject *watched, QEvent *event)
{
    // Qt sends this event after the new value is stored, so reading the property gives the current
    // state.
    if (event->type() == QEvent::DynamicPropertyChange
        && static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName() == busyProperty
        && watched->property(parkedProperty).toBool() && !watched->property(busyProperty).toBool()) {
        watched->removeEventFilter(this);
        // Deletion waits for the event loop because the form is still inside its own setProperty()
        // call.
        watched->deleteLater();
    }
    return QWidget::eventFilter(watched, event);
}

int FeedbackWindowHost::parkedCount() const
{
    int parked = 0;
    for (const QObject *child : children()) {
        if (child->property(parkedProperty).toBool())
            ++parked;
    }
    return parked;
}

void FeedbackWindowHost::rebuild()
{
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->hide();
        if (m_content->property(busyProperty).toBool()) {
            // Its Send finishes out of sight; its dismiss no longer reaches
            // this window (the generation moves on below).
            m_content->setProperty(parkedProperty, true);
            m_content->installEventFilter(this);
        } else {
            m_content->deleteLater();
        }
        m_content = nullptr;
    }
    m_generation = m_state.openCount();
    // A hidden window makes its form when it is shown: nothing runs before.
    if (!m_factory || !isVisible())
        return;
    QPointer<FeedbackWindowHost> self(this);
    // Ties the dismiss to one count: a form made at count 3 does nothing once the window has moved
    // on to 4. The QPointer covers a dismiss that arrives after the window is destroyed.
    const int generation = m_generation;
    m_content = m_factory(
        [self, generation] {
            if (self && self->m_generation == generation)
                self->close();
        },
        this);
    if (m_content)
        layout()->addWidget(m_content);
}

} // namespace zelm

#include "moc_FeedbackWindowHost.cpp"
