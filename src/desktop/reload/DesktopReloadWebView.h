#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>

namespace zelm::desktop {

// What the reload coordinator needs of a web view. Its identity keys the
// coordinator's requests, and a request is dead once it is destroyed, so an
// owner keeps one instance per web view for the web view's life (the tab
// adapts its view; WebEngineReloadWebView does it for a QWebEngineView).
// Main thread.
class DesktopReloadWebView : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QUrl url() const = 0;
    // A main-document load is in progress.
    virtual bool isLoading() const = 0;
    // Someone can see the document: its window is shown, not minimized and
    // not covered, the application is not hidden, and neither the view nor
    // an ancestor is hidden. False without a window.
    virtual bool isDocumentVisible() const = 0;
    virtual QSize size() const = 0;

    // Runs `script` in the page's main world and calls `done` at most once,
    // with its value or nothing when the script failed.
    virtual void evaluateJavaScript(const QString &script, std::function<void(std::optional<QVariant>)> done) = 0;
    // A picture of the view; `done` at most once, nothing on failure.
    virtual void takeSnapshot(std::function<void(std::optional<QImage>)> done) = 0;
};

} // namespace zelm::desktop
