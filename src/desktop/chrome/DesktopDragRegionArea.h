#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>

namespace zelm::desktop {

// Makes the page's accepted drag regions behave as a title bar: a left
// press inside one, on the watched web view, moves the window. The regions
// are the already clipped ones (DesktopDragRegion::acceptList). Main thread.
class DesktopDragRegionArea final : public QObject {
    Q_OBJECT
public:
    explicit DesktopDragRegionArea(QWidget &view);
    ~DesktopDragRegionArea() override;

    void setRegions(QList<QRectF> regions) { m_regions = std::move(regions); }
    const QList<QRectF> &regions() const { return m_regions; }
    bool contains(QPointF point) const;

    // Replaceable so tests need not move real windows.
    std::function<void(QWindow &)> performDragEffect;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_view;
    QList<QRectF> m_regions;
};

} // namespace zelm::desktop
