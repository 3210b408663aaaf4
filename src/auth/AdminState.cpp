/*
 * Mirrors a live backend query in a boolean flag. start opens the query through the injected
 * Subscribe function, delivered values reach the flag through setIsAdmin, and stop drops the query
 * and resets the flag to false. shared supplies a Subscribe bound to the app's backend client.
 */
#include "auth/AdminState.h"

#include "auth/ZelmConvexAuthOperations.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"

#include <QPointer>

#include <memory>

namespace zelm::auth {

namespace {
const Logger logger("lifecycle");
}

AdminState::AdminState(Subscribe subscribe, QObject *parent) : QObject(parent), m_subscribe(std::move(subscribe)) {}

AdminState &AdminState::shared()
{
    return ServiceRoot::current().instance<AdminState>([] {
        auto &client = zelmConvexClient();
        return std::make_unique<AdminState>([&client](realtime::ValueHandler onValue, realtime::ErrorHandler onError) {
            return client.subscribeValues(QString::fromLatin1(queryPath), std::nullopt, std::move(onValue),
                                          std::move(onError));
        });
    });
}

void AdminState::start()
{
    // The old subscription ends before the new one can deliver.
    m_cancellable = realtime::Subscription();
    // A value may arrive after this object is gone: the guarded pointer is null by then, and the
    // handler answers false without touching it.
    QPointer<AdminState> self(this);
    realtime::ValueHandler onValue = [self](const AnyCodable &value) -> bool {
        if (!self)
            return false;
        // A result that is not a boolean counts as false.
        callSafely(logger, "AdminState result", [&] { self->setIsAdmin(value.boolean().value_or(false)); });
        return true;
    };
    // A failed or ended query leaves the flag as it was; the next session
    // start subscribes again.
    realtime::ErrorHandler onError = [](const realtime::ClientError &) {
        logger.info(QStringLiteral("admin query ended; the flag keeps its value"));
    };
    m_cancellable = m_subscribe(std::move(onValue), std::move(onError));
}

void AdminState::stop()
{
    m_cancellable = realtime::Subscription();
    setIsAdmin(false);
}

void AdminState::setIsAdmin(bool value)
{
    // An unchanged value, such as a second stop, emits no signal.
    if (m_isAdmin == value)
        return;
    m_isAdmin = value;
    Q_EMIT isAdminChanged(value);
}

} // namespace zelm::auth

#include "moc_AdminState.cpp"
