#include "desktop/chrome/DesktopWindowGlass.h"

#include <QEvent>
#include <QPainter>
#include <QPaintEvent>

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

void DesktopWindowFrame::setFrameless(QWidget &window, bool frameless)
{
    if (frameless && requiresSystemFrame(window))
        return;
    if (!window.isWindow() || isFrameless(window) == frameless)
        return;
    const bool wasVisible = window.isVisible();
    // A maximised window keeps its normal geometry to return to.
    const Qt::WindowStates states = window.windowState();
    const Qt::WindowStates zoomed = states & (Qt::WindowMaximized | Qt::WindowFullScreen);
    const QRect geometry = zoomed ? window.normalGeometry() : window.geometry();
    window.setAttribute(Qt::WA_TranslucentBackground, frameless);
    window.setWindowFlag(Qt::FramelessWindowHint, frameless);
    // Changing the flags re-creates the native window hidden.
    if (zoomed)
        window.setWindowState(states & ~zoomed);
    if (geometry.isValid())
        window.setGeometry(geometry);
    if (zoomed)
        window.setWindowState(states);
    if (wasVisible)
        window.show();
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
