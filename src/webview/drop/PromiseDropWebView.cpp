/*
 * Sends each drag either to the engine or to the bridge, and turns presses in declared regions
 * into window moves and zooms. Drag enter decides which side takes the drag and m_promiseDragOver
 * carries the answer through the moves; the drop asks again from its own data. A promise drop goes
 * to the bridge as paths when it names local files, otherwise as a callback that fetches
 * receivers. Mouse handling hangs on an event filter installed on child widgets, both those
 * present at construction and those added later.
 */
#include "webview/drop/PromiseDropWebView.h"

#include "core/Logger.h"
#include "core/Safely.h"

#include <QChildEvent>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWebEnginePage>
#include <QWindow>

namespace zelm::webview {

namespace {
const Logger promiseDropLogger("webview-drop");
}

PromiseDropWebView::PromiseDropWebView(QWidget *parent, Scheduler &scheduler)
    : QWebEngineView(parent)
    , m_bridge(std::make_unique<FileDropBridge>(
          [this](const QString &script) {
              // The page is looked up for each script, so one set on the view later still receives
              // what the bridge sends.
              if (QWebEnginePage *target = page())
                  target->runJavaScript(script);
          },
          scheduler))
{
    // Children made by the base constructor were announced before this class's childEvent override
    // was in force, so they are picked up here.
    for (QObject *child : children())
        watchContent(child);
}

PromiseDropWebView::~PromiseDropWebView() = default;

void PromiseDropWebView::setDesktopToolbarCenterY(std::optional<double> centerY)
{
    if (centerY == m_toolbarCenterY)
        return;
    m_toolbarCenterY = centerY;
    // No standard window buttons to align here: the window manager draws them.
    emit desktopToolbarCenterYChanged();
}

std::optional<QRectF> PromiseDropWebView::dragRegionAt(const QPointF &point) const
{
    for (const QRectF &region : m_dragRegions) {
        // A region with a negative size still matches: x 100 with width -40 covers 60 up to, but
        // not including, 100. The caller gets the region as declared, not this copy.
        const QRectF r = region.normalized();
        if (point.x() >= r.left() && point.x() < r.right() && point.y() >= r.top() && point.y() < r.bottom())
            return region;
    }
    return std::nullopt;
}

bool PromiseDropWebView::isPromiseDrag(const QMimeData &data) const
{
    // The format test comes first, so the source is asked only when the drag lacks the legacy
    // type.
    return data.hasFormat(QString::fromLatin1(legacyFilesPromiseType))
        || (m_promiseSource && m_promiseSource->promises(data));
}

void PromiseDropWebView::dragEnterEvent(QDragEnterEvent *event)
{
    QWebEngineView::dragEnterEvent(event);
    callSafely(promiseDropLogger, "PromiseDropWebView::dragEnterEvent", [&] {
        // Assigned on every enter, so nothing carries over from an earlier drag. It follows the
        // engine's handler, whose refusal the accept below then overrides.
        m_promiseDragOver = event->mimeData() && isPromiseDrag(*event->mimeData());
        if (m_promiseDragOver) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
        }
    });
}

void PromiseDropWebView::dragMoveEvent(QDragMoveEvent *event)
{
    QWebEngineView::dragMoveEvent(event);
    if (m_promiseDragOver) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

void PromiseDropWebView::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_promiseDragOver = false;
    QWebEngineView::dragLeaveEvent(event);
}

void PromiseDropWebView::dropEvent(QDropEvent *event)
{
    callSafely(promiseDropLogger, "PromiseDropWebView::dropEvent", [&] {
        m_promiseDragOver = false;
        const QMimeData *data = event->mimeData();
        if (!data || !isPromiseDrag(*data)) {
            QWebEngineView::dropEvent(event);
            return;
        }
        // The engine saw the drag enter; end its drag session without a drop.
        QDragLeaveEvent leave;
        QWebEngineView::dragLeaveEvent(&leave);

        // Only the legacy promise comes with file URLs worth reading: a
        // desktop promise that names readable files is no promise drop, and
        // the files it names otherwise live where this app cannot see them.
        QStringList files;
        if (data->hasFormat(QString::fromLatin1(legacyFilesPromiseType))) {
            for (const QUrl &url : data->urls()) {
                // URLs that are not local are skipped; if none remain, the drop falls through to
                // the promise path.
                if (url.isLocalFile())
                    files.append(url.toLocalFile());
            }
        }
        // A copy, never a move: the source keeps what it offered.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        // One named local file is enough to settle the drop: the receivers are then not asked at
        // all.
        if (!files.isEmpty()) {
            promiseDropLogger.notice(
                QStringLiteral("Promise drop with %1 concrete file URL(s) — bridging directly").arg(files.size()));
            m_bridge->deliverFiles(files);
            return;
        }
        promiseDropLogger.notice(QStringLiteral("Promise-only drop — materializing natively"));
        // Asked during the drop: the drag's source answers only until it ends.
        m_bridge->materializePromisedFiles([this, data](const QString &folder) {
            // Captures the drop's data by pointer, so it must run before dropEvent returns.
            // Without a source the receiver list is empty.
            return m_promiseSource ? m_promiseSource->receivers(*data, folder) : platform::FilePromiseReceivers{};
        });
    });
}

void PromiseDropWebView::childEvent(QChildEvent *event)
{
    // A child may still be under construction here; only its being a QObject or QWidget can be
    // relied on, which is all watchContent needs.
    QWebEngineView::childEvent(event);
    if (event->added())
        watchContent(event->child());
}

void PromiseDropWebView::watchContent(QObject *child)
{
    // Mouse input goes to the engine's render widget, a child of this view.
    if (child && child->isWidgetType())
        child->installEventFilter(this);
}

bool PromiseDropWebView::eventFilter(QObject *watched, QEvent *event)
{
    const auto type = event->type();
    if (m_dragRegions.isEmpty()
        || (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick))
        return QWebEngineView::eventFilter(watched, event);
    auto *mouse = static_cast<QMouseEvent *>(event);
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || mouse->button() != Qt::LeftButton)
        return QWebEngineView::eventFilter(watched, event);
    // Regions are in view coordinates, the event in the child's: a press at (10, 5) in a child
    // placed at (0, 40) tests (10, 45).
    const QPointF point = widget->mapTo(this, mouse->position().toPoint());
    if (!dragRegionAt(point))
        return QWebEngineView::eventFilter(watched, event);
    if (type == QEvent::MouseButtonDblClick) {
        emit windowZoomRequested();
        // When the view is itself the window, only the signal goes out and no state changes here.
        if (QWidget *top = window(); top && top != this)
            top->isMaximized() ? top->showNormal() : top->showMaximized();
    } else {
        emit windowDragRequested();
        if (QWindow *handle = window()->windowHandle())
            handle->startSystemMove();
    }
    // Consumes the press, so the page never sees a click that moved or zoomed the window.
    return true;
}

} // namespace zelm::webview

#include "moc_PromiseDropWebView.cpp"
