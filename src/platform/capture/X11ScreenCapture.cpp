/*
 * Grabs the screen under the pointer and, for a selection, lets the user cut an area out of that
 * still image. capture() shows a CaptureSelectionOverlay painted with the grab and waits for its
 * finished signal. The mouse handlers keep the drag's two points in widget coordinates, and
 * selectionInImage() converts them to image pixels. Choosing, cancelling and closing all go
 * through finish(), where the first call settles the result.
 */
#include "platform/capture/X11ScreenCapture.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace zelm::platform {

bool X11ScreenCapture::isAvailable() const
{
    return QGuiApplication::platformName() == QLatin1String("xcb") && QGuiApplication::primaryScreen();
}

QImage X11ScreenCapture::grabScreenUnderPointer()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect geometry = screen->geometry();
    return screen->grabWindow(0, geometry.x(), geometry.y(), geometry.width(), geometry.height()).toImage();
}

QCoro::Task<CaptureOutcome> X11ScreenCapture::capture(CaptureMode mode)
{
    if (!isAvailable())
        co_return CaptureOutcome::failed(CaptureError::captureFailed);
    // Grabbed before the overlay is shown, so the picker itself is not in the picture.
    QImage image = grabScreenUnderPointer();
    if (image.isNull())
        co_return CaptureOutcome::failed(CaptureError::captureFailed);
    if (mode == CaptureMode::fullScreen)
        co_return CaptureOutcome{std::move(image), std::nullopt};

    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    auto overlay = std::make_unique<CaptureSelectionOverlay>(image, screen->geometry());
    overlay->show();
    overlay->activateWindow();
    // An overlay that finished already will not emit again, and awaiting its signal then would
    // hang the capture.
    if (!overlay->isDone()) {
        auto finished = qCoro(overlay.get(), &CaptureSelectionOverlay::finished);
        co_await finished;
    }
    // Copied out before the reset below destroys the overlay.
    const QRect area = overlay->result();
    overlay.reset();
    // Only a cancel or a close gives an empty area, since the release handler turns down anything
    // under 2 pixels a side.
    if (area.isEmpty())
        co_return CaptureOutcome::failed(CaptureError::cancelled);
    QImage chosen = image.copy(area);
    co_return CaptureOutcome{std::move(chosen), std::nullopt};
}

CaptureSelectionOverlay::CaptureSelectionOverlay(QImage frozen, const QRect &screenGeometry)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint),
      m_frozen(std::move(frozen))
{
    setObjectName(QString::fromLatin1(objectNameText));
    // The unique_ptr in capture() owns the overlay; deleting it on close as well would free it
    // twice.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(screenGeometry);
}

QRect CaptureSelectionOverlay::selectionInImage() const
{
    // From the press to the release point, the release point itself outside.
    const QRect widgetArea(QPoint(std::min(m_start.x(), m_end.x()), std::min(m_start.y(), m_end.y())),
                           QSize(std::abs(m_end.x() - m_start.x()), std::abs(m_end.y() - m_start.y())));
    // Guards the divisions below against a widget without a size.
    if (width() <= 0 || height() <= 0)
        return {};
    // The grab can have more pixels than the widget has units. With a 3840 pixel image on a 1920
    // wide widget sx is 2, so a drag from x 100 to x 300 becomes image x 200, width 400.
    const double sx = double(m_frozen.width()) / width();
    const double sy = double(m_frozen.height()) / height();
    const QRect scaled(int(widgetArea.x() * sx), int(widgetArea.y() * sy), int(widgetArea.width() * sx),
                       int(widgetArea.height() * sy));
    // A drag can end outside the widget while the button is held; the part beyond the image is cut
    // off here.
    return scaled.intersected(m_frozen.rect());
}

void CaptureSelectionOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(rect(), m_frozen);
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
    if (m_dragging) {
        const QRect area = QRect(m_start, m_end).normalized();
        // Drawn over the dimming at full brightness.
        painter.drawImage(area, m_frozen, selectionInImage());
        painter.setPen(QPen(QColor(255, 255, 255), 1));
        // A one pixel outline reaches one pixel past the rectangle's size, so the rectangle is
        // shrunk to keep the line inside the area.
        painter.drawRect(area.adjusted(0, 0, -1, -1));
    }
}

void CaptureSelectionOverlay::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        finish({});
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Both points start at the press, so a leftover end point from an earlier drag cannot show up
    // as an area.
    m_start = m_end = event->position().toPoint();
    m_dragging = true;
    update();
}

void CaptureSelectionOverlay::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    m_end = event->position().toPoint();
    update();
}

void CaptureSelectionOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    m_end = event->position().toPoint();
    m_dragging = false;
    // A click without a drag picks nothing: the picker stays open.
    const QRect area = selectionInImage();
    // Measured in image pixels: a drag of one widget unit each way is refused at scale 1 but gives
    // 2 by 2 pixels at scale 2 and is accepted.
    if (area.width() < 2 || area.height() < 2) {
        update();
        return;
    }
    finish(area);
}

void CaptureSelectionOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        finish({});
        return;
    }
    QWidget::keyPressEvent(event);
}

void CaptureSelectionOverlay::closeEvent(QCloseEvent *event)
{
    finish({});
    QWidget::closeEvent(event);
}

void CaptureSelectionOverlay::finish(const QRect &area)
{
    // Closing an overlay that has already finished comes here again; the exchange then returns
    // true, so the chosen area is kept and finished is not sent twice.
    if (std::exchange(m_done, true))
        return;
    // Stored before the signal, because capture() reads result() once the signal wakes it.
    m_result = area;
    hide();
    Q_EMIT finished(area);
}

} // namespace zelm::platform

#include "moc_X11ScreenCapture.cpp"
