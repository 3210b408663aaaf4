/*
 * Lays out three window buttons in a row of fixed width and turns their clicks into requests on
 * one window. Each click runs its effect function, which the constructor fills with a default and
 * the owner may replace. The way back is separate: an event filter on the window sees its state
 * change, whether a button or something else caused it, and switches the last button between
 * maximise and restore.
 */
#include "desktop/chrome/WindowControls.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "desktop/chrome/WindowDragMonitor.h"

#include <QEvent>
#include <QHBoxLayout>

namespace zelm::desktop {

namespace {
const Logger logger("window-chrome");
}

// The buttons fill the band the drag strip leaves to them.
static_assert(WindowControls::width == int(WindowDragMonitor::keepOutMaxX));

WindowControls::WindowControls(QWidget &window, QWidget *parent) : QWidget(parent), m_window(&window)
{
    setObjectName(QStringLiteral("windowControls"));
    setAccessibleName(QStringLiteral("Window controls"));
    setFixedWidth(width);
    setMinimumHeight(WindowControlButton::side);
    setCursor(Qt::ArrowCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(leadingMargin, 0, 0, 0);
    // The row fills its width exactly: 4 + 3 * 24 + 2 * 2 = 80. A larger margin, spacing or button
    // side needs a wider band.
    layout->setSpacing(spacing);
    m_close = new WindowControlButton(WindowControlButton::Kind::close, this);
    m_minimize = new WindowControlButton(WindowControlButton::Kind::minimize, this);
    m_maximize = new WindowControlButton(WindowControlButton::Kind::maximize, this);
    for (WindowControlButton *button : {m_close, m_minimize, m_maximize})
        layout->addWidget(button, 0, Qt::AlignVCenter);
    layout->addStretch(1);

    closeEffect = requestClose;
    minimizeEffect = [](QWidget &target) { target.showMinimized(); };
    toggleMaximizedEffect = toggleMaximized;

    // The handler keeps a pointer to the member, not a copy of the function, so an effect replaced
    // after construction is the one that runs. A destroyed window or an empty effect makes the
    // click do nothing.
    auto act = [this](const std::function<void(QWidget &)> *effect) {
        return [this, effect] {
            if (m_window && *effect)
                (*effect)(*m_window);
        };
    };
    connectGuarded(m_close, &QAbstractButton::clicked, this, logger, "WindowControls::close", act(&closeEffect));
    connectGuarded(m_minimize, &QAbstractButton::clicked, this, logger, "WindowControls::minimize",
                   act(&minimizeEffect));
    connectGuarded(m_maximize, &QAbstractButton::clicked, this, logger, "WindowControls::maximize",
                   act(&toggleMaximizedEffect));
    window.installEventFilter(this);
    // The window may be maximised already, and the filter only sees later changes.
    refreshState();
}

void WindowControls::setColorScheme(ColorScheme scheme)
{
    for (WindowControlButton *button : {m_close, m_minimize, m_maximize})
        button->setColorScheme(scheme);
}

void WindowControls::refreshState()
{
    // The state is a set of flags, so one is tested: a window both minimised and maximised counts
    // as maximised. Without a window the button shows maximise.
    const bool maximized = m_window && (m_window->windowState() & Qt::WindowMaximized);
    m_maximize->setKind(maximized ? WindowControlButton::Kind::restore : WindowControlButton::Kind::maximize);
}

// Leaves the button's glyph alone; the state change that follows updates it through eventFilter().
void WindowControls::toggleMaximized(QWidget &window)
{
    if (window.isMaximized())
        window.showNormal();
    else
        window.showMaximized();
}

void WindowControls::requestClose(QWidget &window)
{
    window.close();
}

bool WindowControls::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window.data() && event->type() == QEvent::WindowStateChange)
        refreshState();
    return QWidget::eventFilter(watched, event);
}

} // namespace zelm::desktop

#include "moc_WindowControls.cpp"
