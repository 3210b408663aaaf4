#pragma once

class QWebEnginePage;

namespace zelm::webview {

// Gives a page fresh web contents (the engine's discard, then active again),
// keeping its history, scripts, web channel, settings and interceptor. On
// becoming active the engine starts reloading the last document; the caller
// refuses that navigation and loads what it wants.
//
// Why: Qt WebEngine 6.4 hands a page's scripts to the renderer through a
// channel it keeps per frame host, by the frame host's address, and forgets
// when the frame is deleted. When a reload replaces a frame host whose
// renderer ended (already forgotten), the engine opens such a channel to it
// once more, to clear its scripts, and never forgets that one. A frame host
// made later at the same address (freed memory is reused at once) inherits
// it; while the site's renderer runs (the search panel's page reloads into
// it at once, as the pages share one renderer per site) it leads nowhere:
// every document of that frame host runs without the page's scripts, so
// without its bridge, and handing the scripts over again takes the same
// channel. A page reloaded in fresh contents replaces no such frame host,
// and a frame host that came up without the scripts is given up with its
// contents.
//
// Main thread.
class PageContentsRenewal {
public:
    static void renew(QWebEnginePage &page);
};

} // namespace zelm::webview
