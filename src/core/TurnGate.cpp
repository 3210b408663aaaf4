/*
 * Hands the turn from a finishing holder to the oldest waiter, and wakes all waiters when the gate
 * closes.
 */
#include "core/TurnGate.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace zelm {

namespace {
// Resumes from the event loop: never inside the releasing destructor.
void resumeLater(std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}
} // namespace

TurnGate::~TurnGate()
{
    // Waiters resume without `granted`, so their await_resume throws Cancelled.
    m_state->closed = true;
    auto waiters = std::exchange(m_state->waiters, {});
    for (auto &waiter : waiters)
        resumeLater(waiter->handle);
}

void TurnGate::finish(State &state)
{
    if (state.waiters.empty()) {
        state.running = false;
        return;
    }
    // `running` stays true through the hand-over, so a coroutine arriving before the queued resume
    // has to line up.
    auto next = state.waiters.front();
    state.waiters.pop_front();
    next->granted = true;
    resumeLater(next->handle);
}

} // namespace zelm
