/*
 * Keeps two numbers, the session value and the count of open cookie passes, and stores each change
 * before signalling it, so a slot reads the new number. Work holding an older value is turned away
 * by check, which ready and beginCookieWrite both go through.
 */
#include "auth/websession/WebSessionGeneration.h"

#include "core/Logger.h"
#include "core/MainThreadHop.h"
#include "core/ServiceRoot.h"

#include <memory>

namespace zelm::auth {

namespace {

const Logger logger("web-session-generation");

} // namespace

WebSessionGeneration &WebSessionGeneration::shared()
{
    return ServiceRoot::current().instance<WebSessionGeneration>([] { return std::make_unique<WebSessionGeneration>(); });
}

void WebSessionGeneration::bump()
{
    ++m_value;
    logger.info(QStringLiteral("web session generation is now %1").arg(m_value));
    Q_EMIT changed(m_value);
}

void WebSessionGeneration::check(Value generation, const CancellationToken &task) const
{
    task.throwIfCancelled();
    if (generation != m_value)
        throw Cancelled();
}

QCoro::Task<void> WebSessionGeneration::ready(Value generation, CancellationToken task)
{
    // Taken before the hop and checked before a member is read again, because the object may go
    // away while the coroutine is suspended.
    auto life = m_guard.life();
    const MainThreadHop hop;
    co_await hop;
    life.check();
    check(generation, task);
}

void WebSessionGeneration::beginCookieWrite(Value expected, const CancellationToken &task)
{
    // Throws before the count rises, so a refused pass leaves nothing to end.
    check(expected, task);
    ++m_cookieWrites;
    Q_EMIT cookieWritesChanged(m_cookieWrites);
}

void WebSessionGeneration::endCookieWrite()
{
    if (m_cookieWrites == 0) {
        // A caller broke the bracket; the count must not go negative.
        logger.fault(QStringLiteral("endCookieWrite without a matching beginCookieWrite"));
        return;
    }
    --m_cookieWrites;
    Q_EMIT cookieWritesChanged(m_cookieWrites);
}

} // namespace zelm::auth

#include "moc_WebSessionGeneration.cpp"
