#include "webview/watchdog/WebEngineRendererWatch.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"

#include <utility>

namespace zelm::webview {

namespace {
const Logger logger("webview-tab");
}

WebEngineRendererWatch::WebEngineRendererWatch(QWebEnginePage &page, std::function<void()> terminated,
                                               QObject *parent)
    : QObject(parent)
    , m_terminated(std::move(terminated))
{
    // Queued: the tab reloads from here, which is safer outside the engine's
    // own notification of the crash.
    connectGuarded(
        &page, &QWebEnginePage::renderProcessTerminated, this, logger, "WebEngineRendererWatch::renderProcessTerminated",
        [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
            m_lastStatus = status;
            if (m_terminated)
                m_terminated();
        },
        Qt::QueuedConnection);
}

} // namespace zelm::webview

#include "moc_WebEngineRendererWatch.cpp"
