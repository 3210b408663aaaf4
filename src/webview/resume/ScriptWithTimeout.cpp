/*
 * Turns a callback-style script evaluation into a coroutine await that ends with one string or
 * none. await_suspend arms a timer and a cancel callback, then starts the script. Each of the
 * three ends in finish, where the first arrival stores its answer, disarms the timer and the
 * callback, and resumes the coroutine.
 */
#include "webview/resume/ScriptWithTimeout.h"

#include <utility>

namespace zelm::webview {

ScriptAnswerAwaiter::ScriptAnswerAwaiter(ResumePage &page, Scheduler &scheduler, QString script, Duration limit,
                                         CancellationToken token)
    : m_page(&page), m_script(std::move(script)), m_limit(limit), m_state(std::make_shared<State>())
{
    m_state->scheduler = &scheduler;
    m_state->token = std::move(token);
}

void ScriptAnswerAwaiter::finish(const std::shared_ptr<State> &state, std::optional<QString> answer)
{
    if (state->done)
        return;
    state->done = true;
    state->answer = std::move(answer);
    // Ids are zeroed as they are used; the timer's own callback zeroes its id first, so a timer
    // that has fired is not cancelled.
    if (state->timer != 0)
        state->scheduler->cancel(std::exchange(state->timer, 0));
    if (state->cancelCallback != 0)
        state->token.removeCallback(std::exchange(state->cancelCallback, 0));
    // An answer given while the await is still being set up resumes through
    // await_suspend's return value instead.
    if (!state->suspending && state->handle)
        state->handle.resume();
}

bool ScriptAnswerAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    auto state = m_state;
    state->handle = handle;
    state->suspending = true;
    if (state->token.isCancelled()) {
        // Already cancelled: the script never starts, and returning false continues the caller at
        // once with no answer.
        state->done = true;
        return false;
    }
    std::weak_ptr<State> weak = state;
    state->timer = state->scheduler->schedule(m_limit, [weak] {
        if (auto s = weak.lock()) {
            s->timer = 0;
            finish(s, std::nullopt);
        }
    });
    // Cancellation may come from inside a destructor: wake on the next turn.
    state->cancelCallback = state->token.onCancel([weak] {
        if (auto s = weak.lock()) {
            s->scheduler->schedule(Duration::zero(), [weak] {
                if (auto again = weak.lock())
                    finish(again, std::nullopt);
            });
        }
    });
    m_page->evaluateJavaScript(m_script, [state](const ScriptResult &result) {
        // An empty string still counts as an answer, which keeps the reload guard's consent
        // distinct from a timeout.
        if (!result.error && result.value.typeId() == QMetaType::QString)
            finish(state, result.value.toString());
        else
            finish(state, std::nullopt);
    });
    state->suspending = false;
    return !state->done;
}

} // namespace zelm::webview
