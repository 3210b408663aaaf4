#pragma once

#include <QObject>
#include <QPointer>

class QWebEnginePage;

namespace zelm::webview {

// Keeps a page from loading into the frame host its ended renderer left
// behind: once the page's renderer ends, its next load (each load of the
// page calls `renewIfRendererGone` first) comes in fresh web contents (the
// engine's discard, then active), which keep the page's history, scripts,
// web channel, settings and interceptor. On becoming active the engine
// starts reloading the last document by itself; the page's navigation
// decision refuses that one (`refusesNavigation`) and the caller loads
// what it wants.
//
// Why: Qt WebEngine 6.4 hands a page's scripts to the renderer through a
// channel it keeps per frame host, by the frame host's address, for the
// whole profile, and forgets when the frame is deleted. When a load replaces
// a frame host whose renderer ended (already forgotten), the engine opens
// such a channel to it once more, to clear its scripts, and never forgets
// that one. A frame host made later at the same address, by any page of the
// profile (freed memory is reused at once), inherits it; while the site's
// renderer runs (the pages share one renderer per site) it leads nowhere:
// every document of that frame host runs without the page's scripts, so
// without its bridge, and handing the scripts over again takes the same
// channel. A page loaded in fresh contents replaces no such frame host, so
// every page of the profile that comes back from a renderer's end does so
// here; a frame host that came up without the scripts is given up with its
// contents (`renew`).
//
// Main thread. One per page, a child of it, made before anything loads it.
class PageContentsRenewal : public QObject {
    Q_OBJECT
public:
    // The page's renewal, made on first use.
    static PageContentsRenewal &watch(QWebEnginePage &page);
    // The renewal of `page`, if one watches it.
    static PageContentsRenewal *of(const QWebEnginePage *page);

    // Fresh contents now; the engine's own reload is refused meanwhile.
    void renew();
    // Before a load: fresh contents when the renderer ended since the last
    // renewal or committed document.
    void renewIfRendererGone();
    // A document committed: the page's frame host is live.
    void documentCommitted() { m_rendererGone = false; }
    bool rendererGone() const { return m_rendererGone; }

    // For the page's navigation decision: true for the engine's reload of
    // the old document while the contents are renewed (refuse it).
    bool refusesNavigation(bool isMainFrame) const { return m_renewing && isMainFrame; }

private:
    explicit PageContentsRenewal(QWebEnginePage &page);

    QPointer<QWebEnginePage> m_page;
    bool m_rendererGone = false;
    bool m_renewing = false;
};

} // namespace zelm::webview
