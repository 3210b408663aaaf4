#pragma once

#include <QNetworkRequest>
#include <QString>

#include <optional>

class QWebEngineView;

namespace zelm::webview {

// Downloads the page asks for, made by the tab's web view. Main thread.
class DownloadsBridge {
public:
    virtual ~DownloadsBridge() = default;

    // `request` is the address and the headers the download goes out with
    // (the tab's authenticated request).
    virtual void start(QWebEngineView *view, const QNetworkRequest &request, const std::optional<QString> &filename) = 0;
};

} // namespace zelm::webview
