#pragma once

#include "desktop/reload/DesktopReloadWebView.h"

#include <QPointer>

class QWebEnginePage;

namespace zelm::app {

// The call page as the reload coordinator sees it: a page no one looks at
// (it has no view), of the call's hidden size.
class VoiceReloadWebView final : public desktop::DesktopReloadWebView {
    Q_OBJECT
public:
    // A child of `page`.
    explicit VoiceReloadWebView(QWebEnginePage *page);

    QUrl url() const override;
    bool isLoading() const override;
    bool isDocumentVisible() const override { return false; }
    QSize size() const override { return QSize(320, 280); }
    void evaluateJavaScript(const QString &script, std::function<void(std::optional<QVariant>)> done) override;
    void takeSnapshot(std::function<void(std::optional<QImage>)> done) override { done(std::nullopt); }

private:
    QPointer<QWebEnginePage> m_page;
};

} // namespace zelm::app
