/*
 * Mirrors the host's tab list into child widgets of one container. Each host signal runs the same
 * full update: collect the current views, prune those of removed tabs, then attach and show the
 * rest. The update can run again without harm, because views already in place are touched only
 * when their visibility is wrong. Attaching waits for a visible window, and showEvent() triggers
 * another pass through the host's attach signal.
 */
#include "tabhost/host/WebViewTabContainer.h"

#include "tabhost/host/HostedTab.h"
#include "tabhost/host/WebViewTabHost.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"

#include <QTimer>

namespace zelm::tabhost {

namespace {

const Logger containerLogger("webview-tab-host");
// Marks the views that reconcile() attached, so pruning, resizing and the destructor leave other
// child widgets alone.
constexpr const char *tabViewProperty = "zelmHostedTabView";

} // namespace

WebViewTabContainer::WebViewTabContainer(WebViewTabHost &host, QWidget *parent) : QWidget(parent), m_host(&host)
{
    auto update = [this] { updateFromHost(); };
    connectGuarded(&host, &WebViewTabHost::tabsChanged, this, containerLogger, "WebViewTabContainer::tabsChanged", update);
    connectGuarded(&host, &WebViewTabHost::activeTabIdChanged, this, containerLogger,
                   "WebViewTabContainer::activeTabIdChanged", update);
    connectGuarded(&host, &WebViewTabHost::containerAttachGenerationChanged, this, containerLogger,
                   "WebViewTabContainer::containerAttachGenerationChanged", update);
}

WebViewTabContainer::~WebViewTabContainer()
{
    // The tabs own their views: hand them back rather than delete them.
    const auto children = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (isTabView(child)) {
            child->hide();
            child->setParent(nullptr);
        }
    }
}

bool WebViewTabContainer::isTabView(QWidget *widget) { return widget && widget->property(tabViewProperty).toBool(); }

void WebViewTabContainer::updateFromHost()
{
    if (!m_host)
        return;
    QSet<QWidget *> keeping;
    std::vector<TabView> views;
    for (const auto &tab : m_host->tabs()) {
        if (QWidget *view = tab->view()) {
            keeping.insert(view);
            views.emplace_back(tab->id(), view);
        }
    }
    // Pruning comes first and runs even with the window hidden, so a dropped tab's view leaves at
    // once although reconcile() may then refuse to attach anything.
    prune(*this, keeping);
    if (reconcile(*this, views, m_host->activeTabId()))
        refreshRecordingBridgeIfNeeded(m_host->activeTab());
}

void WebViewTabContainer::prune(QWidget &container, const QSet<QWidget *> &keeping,
                                const std::function<bool(QWidget *)> &isPrunable)
{
    const auto children = container.findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        const bool prunable = isPrunable ? isPrunable(child) : isTabView(child);
        if (prunable && !keeping.contains(child)) {
            child->hide();
            child->setParent(nullptr);
        }
    }
}

bool WebViewTabContainer::reconcile(QWidget &container, const std::vector<TabView> &views,
                                    const std::optional<QString> &activeId)
{
    QWidget *window = container.window();
    if (!window || !window->isVisible())
        return false;
    for (const auto &[id, view] : views) {
        const bool shown = activeId && *activeId == id;
        // The mark is set before the view joins, so it is recognised as a tab view from the start.
        // Changing the parent hides a widget in Qt, hence the explicit setVisible() even for the
        // active view.
        if (view->parentWidget() != &container) {
            view->setProperty(tabViewProperty, true);
            view->setParent(&container);
            view->setGeometry(container.rect());
            view->setVisible(shown);
            continue;
        }
        // Equal values mean a mismatch: hidden and wanted (true, true), or not hidden and unwanted
        // (false, false). isHidden() reports the view's own flag, while isVisible() would also
        // depend on its ancestors.
        if (view->isHidden() == shown)
            view->setVisible(shown);
    }
    return true;
}

void WebViewTabContainer::refreshRecordingBridgeIfNeeded(const std::shared_ptr<HostedTab> &tab)
{
    if (!tab || !window() || !window()->isVisible())
        return;
    QWidget *currentWindow = window();
    // An expired weak pointer locks to null and so never matches the non-null tab. Moving the
    // container to another window makes the pair differ and sends the state again.
    if (m_recordingBridgeTab.lock() == tab && m_recordingBridgeWindow == currentWindow)
        return;
    m_recordingBridgeTab = tab;
    m_recordingBridgeWindow = currentWindow;
    // The timer holds the tab weakly, so a tab dropped before the next event loop turn is neither
    // kept alive nor called.
    std::weak_ptr<HostedTab> weak = tab;
    QTimer::singleShot(0, this, guarded(containerLogger, "WebViewTabContainer::refreshRecordingBridge", [weak] {
                           if (auto alive = weak.lock())
                               alive->refreshRecordingStateBridge();
                       }));
}

void WebViewTabContainer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Reconciling did nothing while the window was away: go again.
    QTimer::singleShot(0, this, guarded(containerLogger, "WebViewTabContainer::showEvent", [this] {
                           if (m_host)
                               m_host->noteContainerAttached();
                       }));
}

void WebViewTabContainer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout manages the tab views, so hidden ones are resized here too and already fit when
    // their tab becomes active.
    const auto children = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (isTabView(child))
            child->setGeometry(rect());
    }
}

} // namespace zelm::tabhost

#include "moc_WebViewTabContainer.cpp"
