/*
 * Subscribes to a query and turns its first answer into at most one callback. The value and error
 * handlers share the callbacks and a done flag, so whichever runs first silences the other. Both
 * also hold a weak pointer that expires with the fetch, which makes a late answer a no-op.
 */
#include "mainwindow/session/AgentNameFetch.h"

#include "auth/ZelmAuthError.h"
#include "backend/realtime/ConvexClient.h"
#include "mainwindow/session/RootServices.h"

#include <exception>

namespace zelm::mainwindow {

namespace {

QString describe(const realtime::ClientError &error)
{
    // The description helper takes an exception pointer, so the error is wrapped in one without
    // being thrown.
    return auth::errorDescription(std::make_exception_ptr(error));
}

} // namespace

AgentNameFetch::AgentNameFetch(RootServices &services, Callbacks callbacks)
{
    std::weak_ptr<bool> alive = m_alive;
    auto shared = std::make_shared<Callbacks>(std::move(callbacks));
    auto done = std::make_shared<bool>(false);
    realtime::ValueHandler onValue = [alive, shared, done](const AnyCodable &value) -> bool {
        if (*done || !alive.lock())
            return false;
        *done = true;
        // Null uses up the one answer but runs neither callback, whereas a value that fails to
        // decode is reported as an error.
        if (value.isNull())
            return false;
        if (const auto info = PersonalAssistantInfo::decode(value)) {
            if (shared->onInfo)
                shared->onInfo(*info);
        } else if (shared->onError) {
            shared->onError(QStringLiteral("The personal assistant could not be read."));
        }
        // The first value is the only one wanted.
        return false;
    };
    realtime::ErrorHandler onError = [alive, shared, done](const realtime::ClientError &error) {
        if (*done || !alive.lock())
            return;
        *done = true;
        if (shared->onError)
            shared->onError(describe(error));
    };
    m_subscription = services.convexClient().subscribeValues(functionPath, std::nullopt, std::move(onValue),
                                                             std::move(onError));
}

AgentNameFetch::~AgentNameFetch()
{
    *m_alive = false;
    m_subscription.cancel();
}

} // namespace zelm::mainwindow
