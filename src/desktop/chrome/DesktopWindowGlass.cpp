#include "desktop/chrome/DesktopWindowGlass.h"

#include <QEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace zelm::desktop {

DesktopGlassBackingView::DesktopGlassBackingView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

void DesktopGlassBackingView::setBackingOpacity(double opacity)
{
    m_opacity = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : defaultOpacity;
    update();
}

QColor DesktopGlassBackingView::tintColor() const
{
    QColor color = palette().color(QPalette::Window);
    color.setAlphaF(float(m_opacity));
    return color;
}

void DesktopGlassBackingView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillRect(event->rect(), tintColor());
}

void DesktopGlassBackingView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
}

DesktopGlassBackingView *DesktopWindowGlass::make(QWidget *parent)
{
    auto *view = new DesktopGlassBackingView(parent);
    view->setBackingOpacity(glassOpacity);
    return view;
}

namespace {
const char *const systemFrameProperty = "zelmRequiresSystemFrame";
}

void DesktopWindowFrame::allowFrameless(QWidget &window)
{
    if (window.isWindow() && !window.testAttribute(Qt::WA_WState_Created))
        window.setAttribute(Qt::WA_TranslucentBackground, true);
}

void DesktopWindowFrame::setFrameless(QWidget &window, bool frameless)
{
    if (frameless && requiresSystemFrame(window))
        return;
    if (!window.isWindow() || isFrameless(window) == frameless)
        return;
    if (frameless)
        allowFrameless(window);
    Qt::WindowFlags flags = window.windowFlags();
    flags.setFlag(Qt::FramelessWindowHint, frameless);
    // Never QWidget::setWindowFlags: it makes a new native window, which the
    // window manager places anew while Qt keeps the old place (menus then
    // open away from the menu bar, and the saved place is wrong). The
    // native window takes the new decorations as it is (on X11 its Motif
    // hints change; the window manager re-frames it).
    window.overrideWindowFlags(flags);
    if (QWindow *handle = window.windowHandle())
        handle->setFlags(flags);
    window.setProperty(framelessProperty, frameless);
}

bool DesktopWindowFrame::isFrameless(const QWidget &window)
{
    return window.windowFlags().testFlag(Qt::FramelessWindowHint);
}

void DesktopWindowFrame::requireSystemFrame(QWidget &window)
{
    window.setProperty(systemFrameProperty, true);
    setFrameless(window, false);
}

bool DesktopWindowFrame::requiresSystemFrame(const QWidget &window)
{
    return window.property(systemFrameProperty).toBool();
}

} // namespace zelm::desktop

#include "moc_DesktopWindowGlass.cpp"
