#pragma once

#include <QtGlobal>

class QWebEnginePage;

namespace zelm::webview {

// Hands a page's injected scripts and its web channel to the page's current
// renderer again. Qt WebEngine 6.4 sends a page's scripts and the channel's
// world to a renderer's frame only when the frame is created; after a
// renderer crash the replacement frame sometimes misses them (they went to
// the dead renderer), and every document it shows then runs without the
// scripts and without the bridge. Re-inserting the scripts and re-setting
// the channel sends both to the live frame; documents created after that
// have them. Main thread.
class PageScriptsRebind {
public:
    // `channelWorld`: the world the page's web channel is set for.
    static void rebind(QWebEnginePage &page, quint32 channelWorld);
};

} // namespace zelm::webview
