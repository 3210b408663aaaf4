#pragma once

#include <QtGlobal>

class QWebEnginePage;

namespace zelm::webview {

// Hands a page's injected scripts and its web channel to the page's current
// renderer again. Qt WebEngine 6.4 sends a page's scripts to a renderer's
// frame when the frame is created; after a renderer crash the replacement
// frame sometimes never gets them, every document it shows then runs
// without the scripts (and so without the bridge), and reloading in that
// renderer does not bring them back. Re-inserting the scripts and re-setting
// the channel sends both to the live frame; documents created after that
// have them, each script once. Main thread.
class PageScriptsRebind {
public:
    // `channelWorld`: the world the page's web channel is set for.
    static void rebind(QWebEnginePage &page, quint32 channelWorld);
};

} // namespace zelm::webview
