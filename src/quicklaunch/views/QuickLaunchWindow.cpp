#include "quicklaunch/views/QuickLaunchWindow.h"

#include "quicklaunch/model/QuickLaunchPlacement.h"
#include "quicklaunch/views/QuickLaunchTextField.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

namespace zelm::quicklaunch {

namespace {
const Logger logger("quicklaunch");
}

QuickLaunchWindow::QuickLaunchWindow(QuickLaunchView::Dependencies viewDependencies,
                                     std::unique_ptr<QuickLaunchViewActions> actions,
                                     std::unique_ptr<QuickLaunchViewModel> model, ColorScheme scheme)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_model(std::move(model)),
      m_palette(QuickLaunchPalette::of(scheme))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("Search Zelm"));
    setObjectName(QStringLiteral("quickLaunchPanel"));
    viewDependencies.model = m_model.get();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_view = new QuickLaunchView(std::move(viewDependencies), std::move(actions), scheme, this);
    layout->addWidget(m_view);
    setFocusProxy(&m_view->textField());
    connectGuarded(m_view, &QuickLaunchView::contentResized, this, logger, "QuickLaunchWindow.fit", [this] { fitContent(); });
    fitContent();
}

QuickLaunchWindow::~QuickLaunchWindow() = default;

void QuickLaunchWindow::setColorScheme(ColorScheme scheme)
{
    m_palette = QuickLaunchPalette::of(scheme);
    m_view->setColorScheme(scheme);
    update();
}

void QuickLaunchWindow::fitContent()
{
    // The top edge stays put; the panel grows and shrinks downwards.
    const QPoint topLeft = pos();
    // The window's layout keeps the view's last size hint until told.
    m_view->updateGeometry();
    adjustSize();
    move(topLeft);
    keepOnScreen();
}

void QuickLaunchWindow::keepOnScreen()
{
    // Grown past its screen's bottom, it moves up just as far as it must.
    if (const QScreen *on = screen())
        move(QuickLaunchPlacement::keptInside(on->availableGeometry(), geometry()));
}

void QuickLaunchWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The layout may resize the window after the content asked (a fixed
    // size follows the content on a later turn).
    keepOnScreen();
    // Without a compositor the translucent corners would show black: the
    // window's shape is the rounded rectangle itself.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void QuickLaunchWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillPath(shape, m_palette.background);
    painter.setPen(QPen(m_palette.border, 1));
    painter.drawPath(shape);
}

bool QuickLaunchWindow::event(QEvent *event)
{
    if (event->type() == QEvent::WindowDeactivate && isVisible() && !m_view->isAsking() && !QApplication::activeModalWidget())
        Q_EMIT deactivated();
    return QWidget::event(event);
}

} // namespace zelm::quicklaunch

#include "moc_QuickLaunchWindow.cpp"
