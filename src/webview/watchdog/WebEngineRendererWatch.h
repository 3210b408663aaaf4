#pragma once

#include <QObject>
#include <QWebEnginePage>

#include <functional>

namespace zelm::webview {

// Hands a Qt WebEngine page's renderer crashes to the tab: every end of the
// page's render process (crash, kill, out of memory) calls `terminated` on
// the main thread, once per end, on a later turn of the event loop.
class WebEngineRendererWatch : public QObject {
    Q_OBJECT
public:
    WebEngineRendererWatch(QWebEnginePage &page, std::function<void()> terminated, QObject *parent = nullptr);

    QWebEnginePage::RenderProcessTerminationStatus lastStatus() const { return m_lastStatus; }

private:
    std::function<void()> m_terminated;
    QWebEnginePage::RenderProcessTerminationStatus m_lastStatus = QWebEnginePage::NormalTerminationStatus;
};

} // namespace zelm::webview
