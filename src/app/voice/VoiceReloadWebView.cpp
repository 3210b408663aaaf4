/*
 * Lets the reload coordinator read and script the voice page, and copes with that page being gone.
 */
#include "app/voice/VoiceReloadWebView.h"

#include <QWebEnginePage>

#include <memory>

namespace zelm::app {

VoiceReloadWebView::VoiceReloadWebView(QWebEnginePage *page) : desktop::DesktopReloadWebView(page), m_page(page) {}

QUrl VoiceReloadWebView::url() const { return m_page ? m_page->url() : QUrl(); }

bool VoiceReloadWebView::isLoading() const { return m_page && m_page->isLoading(); }

void VoiceReloadWebView::evaluateJavaScript(const QString &script, std::function<void(std::optional<QVariant>)> done)
{
    // With the page gone, `done` is called at once, before this method returns.
    if (!m_page) {
        done(std::nullopt);
        return;
    }
    // The engine answers a page that goes away with no value, so `done` runs once.
    auto once = std::make_shared<std::function<void(std::optional<QVariant>)>>(std::move(done));
    m_page->runJavaScript(script, [once](const QVariant &value) {
        if (*once) {
            // Moved out and cleared before the call, so a second answer, even one arriving during
            // `call`, finds nothing to run.
            auto call = std::move(*once);
            *once = nullptr;
            call(value.isValid() ? std::optional<QVariant>(value) : std::nullopt);
        }
    });
}

} // namespace zelm::app

#include "moc_VoiceReloadWebView.cpp"
