#pragma once

#include "webview/drop/FileDropBridge.h"
#include "webview/drop/FilePromiseReceiver.h"

#include <QList>
#include <QRectF>
#include <QWebEngineView>

#include <functional>
#include <memory>
#include <optional>

class QMimeData;

namespace zelm::webview {

// The web view of every tab. Drops that carry file promises are read
// natively and reach the page as "zelm:native-file-drop" events; every other
// drop takes the engine's own path, so the page sees an ordinary HTML drop.
// The page may also declare title-bar-like regions (drag moves the window,
// a double click zooms it).
class PromiseDropWebView : public QWebEngineView {
    Q_OBJECT
public:
    // The drag format that marks a drop of file promises.
    static constexpr const char *legacyFilesPromiseType = "Apple files promise pasteboard type";

    // Turns a promise drop's data into its receivers; set by the platform
    // adapter that understands the drag source's promises.
    using PromiseSource = std::function<QList<std::shared_ptr<FilePromiseReceiver>>(const QMimeData &)>;

    explicit PromiseDropWebView(QWidget *parent = nullptr, Scheduler &scheduler = Scheduler::system());
    ~PromiseDropWebView() override;

    QList<QRectF> desktopDragRegions() const { return m_dragRegions; }
    void setDesktopDragRegions(const QList<QRectF> &regions) { m_dragRegions = regions; }
    std::optional<double> desktopToolbarCenterY() const { return m_toolbarCenterY; }
    void setDesktopToolbarCenterY(std::optional<double> centerY);

    void setPromiseSource(PromiseSource source) { m_promiseSource = std::move(source); }
    FileDropBridge &dropBridge() { return *m_bridge; }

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
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    void watchContent(QObject *child);

    QList<QRectF> m_dragRegions;
    std::optional<double> m_toolbarCenterY;
    PromiseSource m_promiseSource;
    std::unique_ptr<FileDropBridge> m_bridge;
};

} // namespace zelm::webview
