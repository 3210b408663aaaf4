#pragma once

#include "core/TaskGuard.h"
#include "readers/ToolResultEnvelope.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <span>
#include <string>

namespace zelm::readers {

// One tool of an executor: the name the agent calls it by and the member
// that runs it on the tool's UTF-8 JSON parameters.
template <class Executor>
struct ToolRoute {
    const char *name;
    QCoro::Task<QByteArray> (Executor::*run)(QByteArray parameters);
};

// How an executor words the failures it answers itself.
struct ToolFailureWording {
    // Before the tool's name: "Unknown tool: ".
    const char *unknownTool;
    // Before the error's text: "Tool execution failed: ".
    const char *executionFailed;
};

// Runs `toolName` through `routes` on `executor`. An unknown name answers
// UNKNOWN_TOOL, a thrown error EXECUTION_ERROR, and empty bytes when not even
// that envelope can be written; a call still running when `guard` goes ends
// with Cancelled. The failure envelope carries no data, so it reads the same
// whatever the tool's data type.
template <class Executor>
QCoro::Task<QByteArray> dispatchTool(Executor &executor, const TaskGuard &guard,
                                     std::span<const ToolRoute<Executor>> routes, ToolFailureWording wording,
                                     QString toolName, QByteArray parameters)
{
    const auto failure = [](std::string message, std::string code) {
        const std::string json = ToolResultEnvelope<std::string>::failure(std::move(message), std::move(code)).toJson();
        return QByteArray(json.data(), static_cast<qsizetype>(json.size()));
    };
    auto life = guard.life();
    std::string error;
    try {
        // Awaited from a named local: GCC 12 mis-handles temporaries that
        // live across a suspension.
        std::optional<QCoro::Task<QByteArray>> task;
        for (const ToolRoute<Executor> &route : routes) {
            if (toolName == QLatin1String(route.name)) {
                task.emplace((executor.*route.run)(std::move(parameters)));
                break;
            }
        }
        if (!task)
            co_return failure(wording.unknownTool + toolName.toStdString(), "UNKNOWN_TOOL");
        QByteArray out = co_await *task;
        life.check();
        co_return out;
    } catch (const Cancelled &) {
        throw;
    } catch (const std::exception &e) {
        error = e.what();
    }
    try {
        co_return failure(wording.executionFailed + error, "EXECUTION_ERROR");
    } catch (const std::exception &) {
        co_return QByteArray();
    }
}

} // namespace zelm::readers
