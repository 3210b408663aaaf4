/*
 * Reads two things from the backend for the main window: a live version check and a one-time
 * personal assistant record. For the check, attempt() subscribes, an error leads to ended(), and a
 * timer set there leads back to attempt() after a growing wait. The assistant read passes its
 * first value through decode() and then declines more. The handlers of both hold a weak reference
 * to their owner's m_alive and do nothing once it no longer locks.
 */
#include "mainwindow/session/RootVersionCheck.h"

#include "auth/ZelmAuthError.h"
#include "backend/realtime/ConvexClient.h"
#include "mainwindow/session/RootServices.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace zelm::mainwindow {

namespace {

QString describe(const realtime::ClientError &error)
{
    return auth::errorDescription(std::make_exception_ptr(error));
}

} // namespace

QString PersonalAssistantInfo::displayName() const
{
    // An empty custom address counts as none, so at(0) below has a character to read.
    if (customEmailAddress && !customEmailAddress->isEmpty()) {
        QString text = *customEmailAddress;
        // Upper-case the first character only; the rest stays as written.
        const qsizetype firstLength = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
        // "mia" becomes "Mia"; a first character stored as a surrogate pair is taken as two units
        // so that it is not split.
        return text.left(firstLength).toUpper() + text.mid(firstLength);
    }
    return name;
}

std::optional<PersonalAssistantInfo> PersonalAssistantInfo::decode(const AnyCodable &value)
{
    if (!value.object())
        return std::nullopt;
    const AnyCodable *id = value.find("_id");
    const AnyCodable *name = value.find("name");
    if (!id || !id->string() || !name || !name->string())
        return std::nullopt;
    PersonalAssistantInfo info;
    info.id = QString::fromStdString(*id->string());
    info.name = QString::fromStdString(*name->string());
    // A missing or null address leaves the field unset; one of another type rejects the whole
    // record.
    if (const AnyCodable *custom = value.find("customEmailAddress"); custom && !custom->isNull()) {
        if (!custom->string())
            return std::nullopt;
        info.customEmailAddress = QString::fromStdString(*custom->string());
    }
    return info;
}

VersionCheckSubscription::VersionCheckSubscription(RootServices &services, Callbacks callbacks)
    : m_services(services), m_callbacks(std::move(callbacks)), m_retry(services.scheduler())
{
}

VersionCheckSubscription::~VersionCheckSubscription()
{
    *m_alive = false;
    // The timer's callback holds a plain this and does not test m_alive, so it must not outlive
    // the object.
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
            // Only a delivered value clears the failure count, so subscriptions that keep failing
            // without one get longer waits.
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
    // Either callback may destroy this object, so the weak reference is taken first and tested
    // after each call, before members are used again.
    std::weak_ptr<bool> alive = m_alive;
    if (error && m_callbacks.onError)
        m_callbacks.onError(describe(*error));
    if (!alive.lock())
        return;
    if (m_callbacks.onEnded)
        m_callbacks.onEnded();
    if (!alive.lock())
        return;
    // Five ends in a row without a value raise the count from 0 to 5 and give waits of 2, 4, 8, 16
    // and 32 s; the cap keeps later ones at 1 << 5 = 32 s.
    m_failures = std::min(m_failures + 1, maxBackoffExponent);
    const auto wait = std::chrono::seconds(1LL << m_failures);
    // The next attempt runs from the timer, never inside the client's own
    // delivery of this failure.
    m_retry.start(wait, [this] { attempt(); });
}

AgentNameFetch::AgentNameFetch(RootServices &services, Callbacks callbacks)
{
    std::weak_ptr<bool> alive = m_alive;
    // The handlers share ownership of the callbacks and do not use this; done lets only one of the
    // two handlers report.
    auto shared = std::make_shared<Callbacks>(std::move(callbacks));
    auto done = std::make_shared<bool>(false);
    realtime::ValueHandler onValue = [alive, shared, done](const AnyCodable &value) -> bool {
        if (*done || !alive.lock())
            return false;
        *done = true;
        // Null ends the read without calling either callback.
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
