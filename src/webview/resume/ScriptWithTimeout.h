#pragma once

#include "core/Clock.h"
#include "core/Coro.h"
#include "webview/resume/ResumePage.h"

#include <QString>

#include <coroutine>
#include <memory>
#include <optional>

namespace zelm::webview {

// Awaits a script's string answer: none for any other answer, an error, no
// answer within the limit, or cancellation (which wakes the caller through
// the scheduler). Whichever comes second is ignored; the script itself is not
// stopped. Keep it in a named local before awaiting it.
class ScriptAnswerAwaiter {
public:
    ScriptAnswerAwaiter(ResumePage &page, Scheduler &scheduler, QString script, Duration limit,
                        CancellationToken token);

    bool await_ready() const { return false; }
    bool await_suspend(std::coroutine_handle<> handle);
    std::optional<QString> await_resume() const { return m_state->answer; }

private:
    struct State {
        Scheduler *scheduler = nullptr;
        CancellationToken token;
        std::coroutine_handle<> handle;
        bool suspending = false;
        bool done = false;
        TimerId timer = 0;
        std::uint64_t cancelCallback = 0;
        std::optional<QString> answer;
    };
    static void finish(const std::shared_ptr<State> &state, std::optional<QString> answer);

    ResumePage *m_page;
    QString m_script;
    Duration m_limit;
    std::shared_ptr<State> m_state;
};

inline ScriptAnswerAwaiter evaluateJavaScriptWithTimeout(ResumePage &page, Scheduler &scheduler, const QString &script,
                                                         Duration limit, CancellationToken token = {})
{
    return ScriptAnswerAwaiter(page, scheduler, script, limit, std::move(token));
}

} // namespace zelm::webview
