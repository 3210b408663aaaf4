/*
 * Runs a script in a page and turns the engine's callback into a value a coroutine can await.
 */
#include "webview/bridge/PageScript.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QWebEnginePage>

namespace zelm::webview {

namespace {
const Logger logger("webview-tab");
}

QCoro::Task<std::optional<QVariant>> evaluateInPage(QWebEnginePage *page, QString script)
{
    if (!page)
        co_return std::nullopt;
    auto answer = std::make_unique<detail::ScriptAnswer>();
    // The coroutine owns the answer, so a callback that comes after the coroutine is destroyed
    // finds this pointer null.
    QPointer<detail::ScriptAnswer> target = answer.get();
    page->runJavaScript(script, guarded(logger, "evaluateInPage", [target](const QVariant &value) {
        if (!target)
            return;
        target->value = value;
        target->received = true;
        Q_EMIT target->answered();
    }));
    // The callback may already have run; waiting then would miss the signal and never end.
    if (!answer->received) {
        auto signal = qCoro(answer.get(), &detail::ScriptAnswer::answered);
        co_await signal;
    }
    if (!answer->value.isValid())
        co_return std::nullopt;
    std::optional<QVariant> result = answer->value;
    co_return result;
}

} // namespace zelm::webview

#include "moc_PageScript.cpp"
