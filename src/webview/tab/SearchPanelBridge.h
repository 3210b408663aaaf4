#pragma once

#include <QString>

namespace zelm::webview {

// The desktop search panel, as the main document drives it. Main thread.
class SearchPanelBridge {
public:
    virtual ~SearchPanelBridge() = default;

    virtual void toggle() = 0;
    virtual void prewarmAfterReveal() = 0;
    virtual void requestContext() = 0;
    virtual void updateContext(const QString &json) = 0;
    virtual void deliverResult(const QString &json) = 0;
};

} // namespace zelm::webview
