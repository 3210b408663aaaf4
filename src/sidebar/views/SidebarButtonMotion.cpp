/*
 * Animates button looks by storing, for each key, the look a change started from and when it
 * started. The target is not stored: the caller passes it each time it asks what to draw, and the
 * blend is computed from the clock. One timer serves all keys, asks for repaints and stops once no
 * change is left.
 */
#include "sidebar/views/SidebarButtonMotion.h"

#include <QEasingCurve>
#include <QPointF>

#include <algorithm>

namespace zelm::sidebar {

namespace {

constexpr Duration frameInterval = std::chrono::microseconds(16'667);

QColor mixed(const QColor &from, const QColor &to, qreal t)
{
    // Premultiplied, so a fade from clear keeps the target's hue.
    const auto channel = [t](qreal a, qreal b) { return a + (b - a) * t; };
    const qreal alpha = channel(from.alphaF(), to.alphaF());
    // Nothing visible is left to colour, and the division below needs an alpha above zero.
    if (alpha <= 0)
        return QColor(Qt::transparent);
    const auto premultiplied = [&](qreal a, qreal b) {
        return std::clamp(channel(a * from.alphaF(), b * to.alphaF()) / alpha, 0.0, 1.0);
    };
    return QColor::fromRgbF(float(premultiplied(from.redF(), to.redF())),
                            float(premultiplied(from.greenF(), to.greenF())),
                            float(premultiplied(from.blueF(), to.blueF())), float(alpha));
}

} // namespace

SidebarButtonMotion::SidebarButtonMotion(Scheduler &scheduler, std::function<void()> repaint)
    : m_scheduler(scheduler), m_repaint(std::move(repaint)), m_frame(scheduler)
{
}

qreal SidebarButtonMotion::eased(qreal progress)
{
    // The standard ease-out: a cubic Bézier through (0, 0), (0.58, 1).
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve.valueForProgress(std::clamp(progress, 0.0, 1.0));
}

void SidebarButtonMotion::setReduceMotion(bool reduce)
{
    m_reduceMotion = reduce;
    if (reduce && isMoving()) {
        clear();
        if (m_repaint)
            m_repaint();
    }
}

// Starting from the drawn look keeps an interrupted change from jumping. A second change for the
// same key replaces the first and restarts its clock.
void SidebarButtonMotion::change(int key, const Look &drawnNow, Duration duration)
{
    if (m_reduceMotion) {
        m_changes.erase(key);
        return;
    }
    m_changes[key] = Change{drawnNow, m_scheduler.now(), duration};
    // A running timer is left alone, so a burst of changes cannot keep pushing the next frame
    // back.
    if (!m_frame.isActive())
        m_frame.start(frameInterval, [this] { frame(); });
}

qreal SidebarButtonMotion::progress(const Change &change) const
{
    const double elapsed = std::chrono::duration<double>(m_scheduler.now() - change.start).count();
    const double total = std::chrono::duration<double>(change.duration).count();
    // A duration of zero counts as finished. For a hover change, 50 ms of 100 ms gives 0.5 before
    // easing.
    return total > 0 ? std::clamp(elapsed / total, 0.0, 1.0) : 1.0;
}

SidebarButtonMotion::Look SidebarButtonMotion::look(int key, const Look &target) const
{
    const auto it = m_changes.find(key);
    if (it == m_changes.end())
        return target;
    const qreal t = eased(progress(it->second));
    if (t >= 1)
        return target;
    const Look &from = it->second.from;
    return {mixed(from.background, target.background, t), from.scale + (target.scale - from.scale) * t};
}

// Does not ask for a repaint; that is left to the caller.
void SidebarButtonMotion::clear()
{
    m_changes.clear();
    m_frame.stop();
}

void SidebarButtonMotion::frame()
{
    // Finished changes go before the repaint, so look() then returns their plain target.
    std::erase_if(m_changes, [this](const auto &entry) { return progress(entry.second) >= 1; });
    if (!m_changes.empty())
        m_frame.start(frameInterval, [this] { frame(); });
    // The last frame draws the settled look.
    if (m_repaint)
        m_repaint();
}

} // namespace zelm::sidebar
