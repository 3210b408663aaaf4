/*
 * Switches a top-level window between two looks and keeps what is needed to switch back. A
 * zero-sized view reacts to being shown or given a new parent: it wraps its current window in a
 * short-lived WidgetWindowChrome and passes that to its configurator with the answers of its two
 * callbacks. The configurator remembers the last window, the look applied and the title bar found
 * on first meeting, so a repeated call can stop early.
 */
#include "mainwindow/views/WindowBackgroundConfigurator.h"

#include <QEvent>
#include <QVariant>

namespace zelm::mainwindow {

void WindowBackgroundConfigurator::configureIfNeeded(QObject *window, WindowChrome *chrome, bool messaging,
                                                     const QColor &classicBackground)
{
    if (!window || !chrome)
        return;
    // The QPointer goes null when its window is destroyed, so a new window at the same address
    // still counts as new.
    const bool sameWindow = m_window.data() == window;
    // The window's own settings, recorded before anything is changed.
    if (!sameWindow)
        m_classicChrome = chrome->titleBar();

    if (messaging) {
        if (sameWindow && m_messaging == true)
            return;
        chrome->setTitleBar({true, true, false});
        chrome->setOpaque(false);
        chrome->setBackgroundColor(Qt::transparent);
    } else {
        // The colour is compared too, so a changed classic colour is applied even when the look
        // stays the same.
        if (sameWindow && m_messaging == false && chrome->backgroundColor() == classicBackground)
            return;
        if (m_classicChrome)
            chrome->setTitleBar(*m_classicChrome);
        chrome->setOpaque(true);
    }
    m_window = window;
    m_messaging = messaging;
    // A window without a colour of its own yields nullopt, which differs from every colour, so the
    // colour is then written.
    if (!messaging && chrome->backgroundColor() != classicBackground)
        chrome->setBackgroundColor(classicBackground);
}

namespace {
const char *const transparentKey = "zelmTitlebarAppearsTransparent";
const char *const fullSizeKey = "zelmFullSizeContentView";
const char *const movableKey = "zelmMovableByWindowBackground";
} // namespace

WindowChrome::TitleBar WidgetWindowChrome::titleBar() const
{
    // A property that was never set reads as false.
    return {m_window->property(transparentKey).toBool(), m_window->property(fullSizeKey).toBool(),
            m_window->property(movableKey).toBool()};
}

void WidgetWindowChrome::setTitleBar(TitleBar titleBar)
{
    m_window->setProperty(transparentKey, titleBar.transparent);
    m_window->setProperty(fullSizeKey, titleBar.fullSize);
    m_window->setProperty(movableKey, titleBar.movable);
}

bool WidgetWindowChrome::isOpaque() const { return !m_window->testAttribute(Qt::WA_TranslucentBackground); }

void WidgetWindowChrome::setOpaque(bool opaque)
{
    if (isOpaque() != opaque)
        m_window->setAttribute(Qt::WA_TranslucentBackground, !opaque);
}

std::optional<QColor> WidgetWindowChrome::backgroundColor() const
{
    if (!m_window->autoFillBackground())
        return std::nullopt;
    return m_window->palette().color(QPalette::Window);
}

void WidgetWindowChrome::setBackgroundColor(const QColor &color)
{
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, color);
    m_window->setPalette(palette);
    // Without auto-fill, backgroundColor() would report none although the palette has the colour.
    m_window->setAutoFillBackground(true);
}

WindowBackgroundView::WindowBackgroundView(std::function<bool()> isMessaging, std::function<QColor()> classicBackground,
                                           QWidget *parent)
    : QWidget(parent), m_isMessaging(std::move(isMessaging)), m_classicBackground(std::move(classicBackground))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    resize(0, 0);
}

void WindowBackgroundView::refresh()
{
    // For a view without a parent, window() returns the view itself, which must not be configured.
    QWidget *top = window();
    // Only a real window: a view not yet placed in one records nothing.
    if (!top || top == this || !top->isWindow())
        return;
    WidgetWindowChrome chrome(top);
    m_configurator.configureIfNeeded(top, &chrome, m_isMessaging(), m_classicBackground());
}

bool WindowBackgroundView::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)
        refresh();
    return handled;
}

} // namespace zelm::mainwindow

#include "moc_WindowBackgroundConfigurator.cpp"
