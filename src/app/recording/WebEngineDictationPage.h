#pragma once

#include "recording/dictation/DictationPage.h"
#include "webview/policy/WebAppOrigin.h"

#include <QPointer>

#include <memory>

class QWebEngineView;

namespace zelm::app {

// The document of a web view that asked for dictation. Current while the
// view lives, its main frame has not started another document, and it shows
// the web app's origin; it says `left` when that ends.
class WebEngineDictationPage final : public recording::DictationPage {
    Q_OBJECT
public:
    WebEngineDictationPage(QWebEngineView &view, webview::WebAppOrigin origin);

    // None unless `view` is a web view showing the web app's origin.
    static std::unique_ptr<WebEngineDictationPage> of(QObject *view, const webview::WebAppOrigin &origin);

    QObject *view() const override;
    bool isCurrent() const override;
    void runScript(const QString &script) override;

private:
    void leave();

    QPointer<QWebEngineView> m_view;
    webview::WebAppOrigin m_origin;
    bool m_left = false;
};

} // namespace zelm::app
