#pragma once

#include "core/Safely.h"

#include <QMetaObject>
#include <QObject>

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zelm {

namespace detail {

template <class F, class Tuple, std::size_t... I>
constexpr bool invocableWithLeading(std::index_sequence<I...>)
{
    return std::is_invocable_v<F &, std::tuple_element_t<I, Tuple>...>;
}

// Calls `f` with as many of the leading arguments as it takes, as Qt does
// for a slot that takes fewer arguments than its signal.
template <std::size_t N, class F, class Tuple>
void invokeLeading(F &f, Tuple &args)
{
    if constexpr (invocableWithLeading<F, Tuple>(std::make_index_sequence<N>{})) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            f(std::forward<std::tuple_element_t<I, Tuple>>(std::get<I>(args))...);
        }(std::make_index_sequence<N>{});
    } else {
        static_assert(N > 0, "the slot cannot be called with the signal's arguments");
        if constexpr (N > 0)
            invokeLeading<N - 1>(f, args);
    }
}

template <class F>
class Guarded {
public:
    Guarded(const Logger &logger, const char *where, F fn) : m_logger(&logger), m_where(where), m_fn(std::move(fn)) {}

    template <class... Args>
    void operator()(Args &&...args)
    {
        callSafely(*m_logger, m_where, [&] {
            auto tuple = std::forward_as_tuple(std::forward<Args>(args)...);
            invokeLeading<sizeof...(Args)>(m_fn, tuple);
        });
    }

private:
    const Logger *m_logger;
    const char *m_where;
    F m_fn;
};

} // namespace detail

// `fn` wrapped for a place where Qt calls our code (a timer, a queued call,
// a callback handed to Qt): an exception is logged with `where`, never
// unwound into the event loop. `logger` and `where` must outlive the call
// (a file's static logger and a literal do).
template <class F>
auto guarded(const Logger &logger, const char *where, F &&fn)
{
    return detail::Guarded<std::decay_t<F>>(logger, where, std::forward<F>(fn));
}

// QObject::connect for a lambda: the call is tied to `context` (no call
// once it is destroyed, and it runs on its thread) and runs under
// callSafely. Every lambda connected to a signal goes through this.
template <class Sender, class Signal, class F>
QMetaObject::Connection connectGuarded(const Sender *sender, Signal signal, const QObject *context,
                                       const Logger &logger, const char *where, F &&fn,
                                       Qt::ConnectionType type = Qt::AutoConnection)
{
    return QObject::connect(sender, signal, context, guarded(logger, where, std::forward<F>(fn)), type);
}

} // namespace zelm
