#include "webview/watchdog/PageContentsRenewal.h"

#include <QWebEnginePage>

namespace zelm::webview {

void PageContentsRenewal::renew(QWebEnginePage &page)
{
    // The engine discards only a page it does not show; the view still does,
    // and shows the fresh contents once they are active again.
    const bool visible = page.isVisible();
    if (visible)
        page.setVisible(false);
    page.setLifecycleState(QWebEnginePage::LifecycleState::Discarded);
    page.setLifecycleState(QWebEnginePage::LifecycleState::Active);
    if (visible)
        page.setVisible(true);
}

} // namespace zelm::webview
