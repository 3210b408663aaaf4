#include "webview/watchdog/WebEngineRendererWatch.h"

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
    connect(
        &page, &QWebEnginePage::renderProcessTerminated, this,
        [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                m_lastStatus = status;
                callSafely(logger, "render process terminated", [this] {
                    if (m_terminated)
                        m_terminated();
                });
        },
        Qt::QueuedConnection);
}

} // namespace zelm::webview
