#pragma once

#include "platform/drag/DragPromiseSource.h"
#include "webview/drop/FileDropBridge.h"

#include <QList>
#include <QRectF>
#include <QWebEngineView>

#include <memory>
#include <optional>

class QMimeData;

namespace zelm::webview {

// The web view of every tab. Drops that carry file promises are read
// natively and reach the page as "zelm:native-file-drop" events; every other
// drop takes the engine's own path, so the page sees an ordinary HTML drop.
// The engine takes no drag it has no data for, so the view takes a promise
// drag over itself.
// The page may also declare title-bar-like regions (drag moves the window,
// a double click zooms it).
class PromiseDropWebView : public QWebEngineView {
    Q_OBJECT
public:
    // The drag format that marks a drop of file promises.
    static constexpr const char *legacyFilesPromiseType = "Apple files promise pasteboard type";

    explicit PromiseDropWebView(QWidget *parent = nullptr, Scheduler &scheduler = Scheduler::system());
    ~PromiseDropWebView() override;

    QList<QRectF> desktopDragRegions() const { return m_dragRegions; }
    void setDesktopDragRegions(const QList<QRectF> &regions) { m_dragRegions = regions; }
    std::optional<double> desktopToolbarCenterY() const { return m_toolbarCenterY; }
    void setDesktopToolbarCenterY(std::optional<double> centerY);

    // The desktop's promises (portal transfers, direct save, Ark). Optional:
    // without one only `legacyFilesPromiseType` marks a promise drop, and a
    // promise-only drop then fails with "materialization_failed".
    void setPromiseSource(platform::DragPromiseSource *source) { m_promiseSource = source; }
    FileDropBridge &dropBridge() { return *m_bridge; }
    // The drag carries a promise this view reads itself.
    bool isPromiseDrag(const QMimeData &data) const;

    // First region holding `point` (view coordinates, top-left origin);
    // minimum edges belong to a region, maximum edges do not.
    std::optional<QRectF> dragRegionAt(const QPointF &point) const;

signals:
    void desktopToolbarCenterYChanged();
    // A press in a drag region: the window should move (single) or zoom
    // (double click).
    void windowDragRequested();
    void windowZoomRequested();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    void watchContent(QObject *child);

    QList<QRectF> m_dragRegions;
    std::optional<double> m_toolbarCenterY;
    platform::DragPromiseSource *m_promiseSource = nullptr;
    bool m_promiseDragOver = false; // decided once per drag: asking may cost a round trip
    std::unique_ptr<FileDropBridge> m_bridge;
};

} // namespace zelm::webview
