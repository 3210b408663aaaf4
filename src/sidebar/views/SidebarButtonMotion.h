#pragma once

#include "core/Clock.h"

#include <QColor>

#include <chrono>
#include <functional>
#include <map>

namespace zelm::sidebar {

// How a sidebar button's highlight and size move between two looks: a hover
// change eases out over 0.1 s, a press change over 0.07 s; with reduce motion
// the look changes at once. Keyed, so a list of painted rows moves each row
// on its own (a single button uses one key). Main thread.
class SidebarButtonMotion {
public:
    struct Look {
        QColor background;
        qreal scale = 1;
        bool operator==(const Look &) const = default;
    };

    static constexpr Duration hoverDuration = std::chrono::milliseconds(100);
    static constexpr Duration pressDuration = std::chrono::milliseconds(70);

    // `repaint` runs on every frame of a change under way; frames come from
    // `scheduler` (tests run a virtual one).
    SidebarButtonMotion(Scheduler &scheduler, std::function<void()> repaint);
    SidebarButtonMotion(const SidebarButtonMotion &) = delete;
    SidebarButtonMotion &operator=(const SidebarButtonMotion &) = delete;

    // Turning it on settles every change under way.
    void setReduceMotion(bool reduce);
    bool reduceMotion() const { return m_reduceMotion; }

    // The state behind `key` changes: from `drawnNow` (what `look` gave a
    // moment ago) towards whatever look it is asked for next, over
    // `duration`.
    void change(int key, const Look &drawnNow, Duration duration);
    // What to draw for `key` whose state asks for `target`.
    Look look(int key, const Look &target) const;
    bool isMoving() const { return !m_changes.empty(); }
    // Every change dropped (the rows were replaced).
    void clear();

    // The ease-out curve: progress 0..1 to eased 0..1.
    static qreal eased(qreal progress);

private:
    struct Change {
        Look from;
        MonotonicTime start;
        Duration duration;
    };
    qreal progress(const Change &change) const;
    void frame();

    Scheduler &m_scheduler;
    std::function<void()> m_repaint;
    std::map<int, Change> m_changes;
    bool m_reduceMotion = false;
    ScopedTimer m_frame;
};

} // namespace zelm::sidebar
