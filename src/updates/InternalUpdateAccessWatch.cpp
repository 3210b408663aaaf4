/*
 * Keeps a yes-or-no answer in step with a live query, one run at a time. restart() ends the
 * earlier run through stop() and then subscribes with handlers that carry the new run number.
 * Results and errors both end in setAccess(), which signals only a real change.
 */
#include "updates/InternalUpdateAccessWatch.h"

#include "core/Logger.h"
#include "core/Safely.h"
#include "updates/DesktopUpdateAccess.h"

#include <QPointer>

namespace zelm::updates {

namespace {
const Logger logger("updater");
}

InternalUpdateAccessWatch::InternalUpdateAccessWatch(Subscribe subscribe, QObject *parent)
    : QObject(parent), m_subscribe(std::move(subscribe))
{
}

void InternalUpdateAccessWatch::restart(bool signedIn)
{
    stop();
    if (!signedIn || !m_subscribe)
        return;
    const std::uint64_t run = m_run;
    QPointer<InternalUpdateAccessWatch> self(this);
    realtime::ValueHandler onValue = [self, run](const AnyCodable &value) -> bool {
        if (!self || self->m_run != run)
            return false;
        callSafely(logger, "InternalUpdateAccessWatch result",
                   [&] { self->setAccess(DesktopUpdateAccess::hasInternalAccess(value)); });
        return true;
    };
    realtime::ErrorHandler onError = [self, run](const realtime::ClientError &) {
        if (self && self->m_run == run)
            self->setAccess(false);
    };
    m_subscription = m_subscribe(std::move(onValue), std::move(onError));
}

void InternalUpdateAccessWatch::stop()
{
    // Raised before the subscription is dropped, so a late callback of the old run already fails
    // its comparison with m_run.
    ++m_run;
    m_subscription = realtime::Subscription();
    setAccess(false);
}

void InternalUpdateAccessWatch::setAccess(bool access)
{
    if (m_access == access)
        return;
    m_access = access;
    Q_EMIT hasInternalAccessChanged(access);
}

} // namespace zelm::updates

#include "moc_InternalUpdateAccessWatch.cpp"
