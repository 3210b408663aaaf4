/*
 * An expired handshake bound and a report of missing scripts both end in one recovery step with a
 * shared reload budget, which a handshake or renderer restart resets.
 */
#include "webview/watchdog/BridgeHandshakeWatch.h"

#include "core/Logger.h"
#include "core/Safely.h"

#include <utility>

namespace zelm::webview {

namespace {
const Logger logger("webview-tab");
}

BridgeHandshakeWatch::BridgeHandshakeWatch(Scheduler &scheduler, std::function<void()> recover)
    : m_recover(std::move(recover))
    , m_bound(scheduler)
{
}

void BridgeHandshakeWatch::rendererRestarted()
{
    m_probing = true;
    m_watching = true;
    m_recoveries = 0;
    m_bound.stop();
}

void BridgeHandshakeWatch::documentCommitted()
{
    // Before the first renderer restart no bound is armed, so only scriptsMissing can trigger a
    // reload there.
    if (!m_watching)
        return;
    m_bound.start(handshakeBound,
                  [this] { callSafely(logger, "bridge handshake bound", [this] { recover("no bridge handshake"); }); });
}

void BridgeHandshakeWatch::handshake()
{
    m_probing = false;
    m_watching = false;
    m_recoveries = 0;
    m_bound.stop();
}

void BridgeHandshakeWatch::scriptsMissing()
{
    if (m_probing)
        recover("no injected scripts");
}

void BridgeHandshakeWatch::recover(const char *why)
{
    if (!m_probing)
        return;
    // When scriptsMissing led here, the old document's bound may still run and could spend a
    // second recovery on it.
    m_bound.stop();
    // With a limit of 3, calls one to three reload and the fourth gives up until
    // rendererRestarted.
    if (m_recoveries >= maxRecoveries) {
        logger.error(QStringLiteral("Document still has no bridge after %1 reloads — giving up").arg(m_recoveries));
        m_probing = false;
        m_watching = false;
        return;
    }
    ++m_recoveries;
    logger.error(QStringLiteral("Document has no bridge (%1) — reloading (#%2)")
                     .arg(QLatin1String(why))
                     .arg(m_recoveries));
    if (m_recover)
        m_recover();
}

} // namespace zelm::webview
