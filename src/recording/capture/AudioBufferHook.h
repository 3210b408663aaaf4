#pragma once

#include <QtGlobal>

#include <functional>
#include <mutex>
#include <utility>

namespace zelm::recording {

// One captured buffer as the recording file holds it: mono 16-bit samples at
// `sampleRate`. Called on the capture thread; must not block (the live
// transcriber's feeder queues and returns).
using AudioBufferHook = std::function<void(const qint16 *samples, qsizetype count, int sampleRate)>;

// A hook that the main thread replaces while a capture thread calls it.
// Replacing waits for a call in progress, so once `set` returns the old hook
// is never running and never called again; it is released on the setter's
// thread. A hook must not replace hooks itself (it runs under the slot's lock).
template <class... Args>
class HookSlot {
public:
    using Hook = std::function<void(Args...)>;

    void set(Hook hook)
    {
        {
            std::lock_guard lock(m_lock);
            std::swap(m_hook, hook);
        }
        // `hook` (the old one) goes here, outside the lock.
    }

    bool isSet() const
    {
        std::lock_guard lock(m_lock);
        return bool(m_hook);
    }

    void call(Args... args)
    {
        std::lock_guard lock(m_lock);
        if (m_hook)
            m_hook(args...);
    }

private:
    mutable std::mutex m_lock;
    Hook m_hook;
};

using AudioBufferHookSlot = HookSlot<const qint16 *, qsizetype, int>;

} // namespace zelm::recording
