#pragma once

// Waiting on a real offscreen WebEngine page from a test's main thread.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>

#include <functional>
#include <optional>

namespace zelm::webview::test {

// Runs the event loop until `done` holds or `ms` pass; false on time-out.
inline bool pumpUntil(const std::function<bool()> &done, int ms = 20'000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Deletes the objects whose deletion was posted (deleteLater), at once.
inline void runDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs the event loop for `ms` (for "nothing happened").
inline void pumpFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

// Loads `url` and waits for the load to finish; true when it succeeded.
inline bool loadAndWait(QWebEnginePage &page, const QUrl &url, int ms = 60'000)
{
    std::optional<bool> loaded;
    auto connection = QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    page.load(url);
    const bool finished = pumpUntil([&] { return loaded.has_value(); }, ms);
    QObject::disconnect(connection);
    return finished && *loaded;
}

// Runs `script` in the page's main world; nothing when it gave no answer in time.
inline std::optional<QVariant> evaluateAndWait(QWebEnginePage &page, const QString &script, int ms = 20'000)
{
    std::optional<QVariant> result;
    page.runJavaScript(script, [&](const QVariant &value) { result = value; });
    if (!pumpUntil([&] { return result.has_value(); }, ms))
        return std::nullopt;
    return result;
}

} // namespace zelm::webview::test
