#include "webview/watchdog/PageScriptsRebind.h"

#include <QList>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace zelm::webview {

void PageScriptsRebind::rebind(QWebEnginePage &page, quint32 channelWorld)
{
    QWebEngineScriptCollection &scripts = page.scripts();
    const QList<QWebEngineScript> installed = scripts.toList();
    scripts.clear();
    for (const QWebEngineScript &script : installed)
        scripts.insert(script);

    // The same channel in the same world is not set again by the page; go
    // through none.
    if (QWebChannel *channel = page.webChannel()) {
        page.setWebChannel(nullptr, channelWorld);
        page.setWebChannel(channel, channelWorld);
    }
}

} // namespace zelm::webview
