/*
 * Keeps a version-check subscription running and passes its values and failures to the callbacks.
 * attempt() subscribes, ended() reports a failure and sets the timer, and the timer calls
 * attempt() again. m_failures carries the back-off from one attempt to the next.
 */
#include "mainwindow/session/VersionCheckSubscription.h"

#include "auth/ZelmAuthError.h"
#include "backend/realtime/ConvexClient.h"
#include "mainwindow/session/RootServices.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace zelm::mainwindow {

namespace {

// errorDescription() takes an exception_ptr, so the client error is wrapped without being thrown.
QString versionCheckDescribe(const realtime::ClientError &error)
{
    return auth::errorDescription(std::make_exception_ptr(error));
}

} // namespace

VersionCheckSubscription::VersionCheckSubscription(RootServices &services, Callbacks callbacks)
    : m_services(services), m_callbacks(std::move(callbacks)), m_retry(services.scheduler())
{
}

VersionCheckSubscription::~VersionCheckSubscription()
{
    *m_alive = false;
    m_retry.stop();
    m_subscription.cancel();
}

void VersionCheckSubscription::start() { attempt(); }

void VersionCheckSubscription::attempt()
{
    m_deliveredThisAttempt = false;
    auto stream = m_services.convexClient().desktopVersioncheckCheckVersion(
        m_services.appVersion().toStdString(), api::DesktopVersionCheckCheckVersionOs::macos);
    std::weak_ptr<bool> alive = m_alive;
    m_subscription = stream.subscribe(
        [this, alive](DesktopVersionCheckResult value) {
            if (!alive.lock())
                return;
            // The first value of an attempt clears the back-off. An attempt that ends without a
            // value leaves the count to grow.
            if (!m_deliveredThisAttempt) {
                m_deliveredThisAttempt = true;
                m_failures = 0;
            }
            if (m_callbacks.onValue)
                m_callbacks.onValue(value);
        },
        [this, alive](const realtime::ClientError &error) {
            if (!alive.lock())
                return;
            ended(error);
        });
}

void VersionCheckSubscription::ended(const std::optional<realtime::ClientError> &error)
{
    // A callback may destroy this object. The weak pointer is a local copy, so it can still be
    // asked afterwards, before any member is touched.
    std::weak_ptr<bool> alive = m_alive;
    if (error && m_callbacks.onError)
        m_callbacks.onError(versionCheckDescribe(*error));
    if (!alive.lock())
        return;
    if (m_callbacks.onEnded)
        m_callbacks.onEnded();
    if (!alive.lock())
        return;
    // Counted before the shift, so the waits are 2, 4, 8, 16 and 32 s; at 5 the min holds it at 32
    // s.
    m_failures = std::min(m_failures + 1, maxBackoffExponent);
    const auto wait = std::chrono::seconds(1LL << m_failures);
    // The next attempt runs from the timer, never inside the client's own
    // delivery of this failure.
    m_retry.start(wait, [this] { attempt(); });
}

} // namespace zelm::mainwindow
