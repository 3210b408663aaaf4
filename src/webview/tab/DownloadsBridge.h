#pragma once

#include <QString>
#include <QUrl>

#include <optional>

class QWebEngineView;

namespace zelm::webview {

// Downloads the page asks for, made by the tab's web view. Main thread.
class DownloadsBridge {
public:
    virtual ~DownloadsBridge() = default;

    virtual void start(QWebEngineView *view, const QUrl &url, const std::optional<QString> &filename) = 0;
};

} // namespace zelm::webview
