#pragma once

#include "desktop/reload/DesktopReloadWebView.h"

#include <QPointer>

class QWebEngineView;

namespace zelm::desktop {

// The reload coordinator's view of a QWebEngineView. A child of the view,
// so it lives exactly as long as the view does.
class WebEngineReloadWebView final : public DesktopReloadWebView {
    Q_OBJECT
public:
    explicit WebEngineReloadWebView(QWebEngineView *view);

    QUrl url() const override;
    bool isLoading() const override { return m_loading; }
    bool isDocumentVisible() const override;
    QSize size() const override;
    void evaluateJavaScript(const QString &script, std::function<void(std::optional<QVariant>)> done) override;
    void takeSnapshot(std::function<void(std::optional<QImage>)> done) override;

private:
    QPointer<QWebEngineView> m_view;
    bool m_loading = false;
};

} // namespace zelm::desktop
