#include "webview/watchdog/PageContentsRenewal.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QScopedValueRollback>
#include <QWebEnginePage>

namespace zelm::webview {

namespace {
const Logger logger("webview-tab");
}

PageContentsRenewal::PageContentsRenewal(QWebEnginePage &page) : QObject(&page), m_page(&page)
{
    // Direct: known before any queued handler of the same end loads again.
    connectGuarded(&page, &QWebEnginePage::renderProcessTerminated, this, logger,
                   "PageContentsRenewal::rendererEnded",
                   [this](QWebEnginePage::RenderProcessTerminationStatus, int) { m_rendererGone = true; });
}

PageContentsRenewal &PageContentsRenewal::watch(QWebEnginePage &page)
{
    if (PageContentsRenewal *renewal = of(&page))
        return *renewal;
    return *new PageContentsRenewal(page);
}

PageContentsRenewal *PageContentsRenewal::of(const QWebEnginePage *page)
{
    return page ? page->findChild<PageContentsRenewal *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void PageContentsRenewal::renew()
{
    QWebEnginePage *page = m_page.data();
    if (!page)
        return;
    m_rendererGone = false;
    const QScopedValueRollback refusing(m_renewing, true);
    // The engine discards only a page it does not show; the view still does,
    // and shows the fresh contents once they are active again.
    const bool visible = page->isVisible();
    if (visible)
        page->setVisible(false);
    page->setLifecycleState(QWebEnginePage::LifecycleState::Discarded);
    page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
    if (visible)
        page->setVisible(true);
}

void PageContentsRenewal::renewIfRendererGone()
{
    if (m_rendererGone)
        renew();
}

} // namespace zelm::webview

#include "moc_PageContentsRenewal.cpp"
