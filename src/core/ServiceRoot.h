#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace zelm {

// Owns every process-wide instance. Created first in main (after the Qt
// application object), it destroys what it owns in reverse order of
// creation before the application object goes, so no service outlives the
// event loop or a service it uses. `shared()` accessors reach their instance
// through it; main thread only. A test may open a nested root for fresh
// instances; roots close in the reverse order they opened.
class ServiceRoot {
public:
    ServiceRoot();
    ServiceRoot(const ServiceRoot &) = delete;
    ServiceRoot &operator=(const ServiceRoot &) = delete;
    ~ServiceRoot();

    // The live root; a process without one stops with a clear message.
    static ServiceRoot &current();
    static bool exists();

    // The instance of T, made by `make` (returning std::unique_ptr<T>) on
    // first use. Instances that `make` itself asks for are created first and
    // so destroyed after it.
    template <class T, class Make>
    T &instance(Make &&make)
    {
        if (void *found = find(&key<T>))
            return *static_cast<T *>(found);
        std::unique_ptr<T> made = std::forward<Make>(make)();
        T *raw = made.get();
        adopt(&key<T>, made.release(), [](void *p) { delete static_cast<T *>(p); });
        return *raw;
    }

private:
    template <class T>
    static inline const char key = 0;

    struct Entry {
        const void *key;
        void *object;
        void (*destroy)(void *);
    };

    void *find(const void *key) const;
    void adopt(const void *key, void *object, void (*destroy)(void *));

    std::vector<Entry> m_entries;
    ServiceRoot *m_previous = nullptr;
};

} // namespace zelm
