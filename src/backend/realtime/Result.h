#pragma once

#include <exception>
#include <utility>
#include <variant>

namespace zelm::realtime {

// A value or the error that prevented it, for operations that report failure
// as their result rather than by throwing.
template <class T>
class Result {
public:
    static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(std::exception_ptr error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool hasValue() const { return m_state.index() == 0; }
    explicit operator bool() const { return hasValue(); }
    const T &value() const & { return std::get<0>(m_state); }
    T &&value() && { return std::get<0>(std::move(m_state)); }
    std::exception_ptr error() const { return hasValue() ? nullptr : std::get<1>(m_state); }
    // The value, or the error thrown.
    const T &valueOrThrow() const
    {
        if (!hasValue())
            std::rethrow_exception(std::get<1>(m_state));
        return std::get<0>(m_state);
    }
    // True when the failure is of type E.
    template <class E>
    bool failedWith() const
    {
        if (hasValue())
            return false;
        try {
            std::rethrow_exception(std::get<1>(m_state));
        } catch (const E &) {
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    template <std::size_t I, class V>
    Result(std::in_place_index_t<I> index, V &&v) : m_state(index, std::forward<V>(v))
    {
    }
    std::variant<T, std::exception_ptr> m_state;
};

} // namespace zelm::realtime
