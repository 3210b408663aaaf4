#pragma once

// Waiting on a real offscreen WebEngine page from a test's main thread.
#include "Wait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zelm::webview::test {

using zelm::test::pumpUntil;

// How often the page's web contents have been given up for fresh ones
// (discarded) from now on, for as long as the page lives.
inline std::shared_ptr<int> countDiscards(QWebEnginePage &page)
{
    auto count = std::make_shared<int>(0);
    QObject::connect(&page, &QWebEnginePage::lifecycleStateChanged, &page,
                     [count](QWebEnginePage::LifecycleState state) {
                         if (state == QWebEnginePage::LifecycleState::Discarded)
                             ++*count;
                     });
    return count;
}

// Deletes the objects whose deletion was posted (deleteLater), at once.
inline void runDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Loads `url` and waits for the load to finish; true when it succeeded.
inline bool loadAndWait(QWebEnginePage &page, const QUrl &url, int ms = 60'000)
{
    std::optional<bool> loaded;
    auto connection = QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    page.load(url);
    const bool finished = pumpUntil([&] { return loaded.has_value(); }, std::chrono::milliseconds(ms));
    QObject::disconnect(connection);
    return finished && *loaded;
}

// Runs `script` in the page's main world; nothing when it gave no answer in time.
inline std::optional<QVariant> evaluateAndWait(QWebEnginePage &page, const QString &script, int ms = 20'000)
{
    std::optional<QVariant> result;
    page.runJavaScript(script, [&](const QVariant &value) { result = value; });
    if (!pumpUntil([&] { return result.has_value(); }, std::chrono::milliseconds(ms)))
        return std::nullopt;
    return result;
}

} // namespace zelm::webview::test
