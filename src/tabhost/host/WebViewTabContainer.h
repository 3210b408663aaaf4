#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zelm::tabhost {

class HostedTab;
class WebViewTabHost;

// The one view the main content places in the main window: it holds the web
// view of every tab, each filling it, and shows only the active one. Views
// join once the window is visible; views of removed tabs leave at the next
// update. Main thread.
class WebViewTabContainer : public QWidget {
    Q_OBJECT

public:
    using TabView = std::pair<QString, QWidget *>;

    explicit WebViewTabContainer(WebViewTabHost &host, QWidget *parent = nullptr);
    ~WebViewTabContainer() override;

    // Brings the container in line with the host (runs on every host change).
    void updateFromHost();

    // Adds the views not yet in `container`, each filling it, and hides all
    // but the active one. Changes nothing while the container's window is
    // not visible and answers false then.
    static bool reconcile(QWidget &container, const std::vector<TabView> &views, const std::optional<QString> &activeId);
    // Removes from `container` every child for which `isPrunable` holds
    // and that is not kept. By default only tab views added by `reconcile`
    // are prunable.
    static void prune(QWidget &container, const QSet<QWidget *> &keeping,
                      const std::function<bool(QWidget *)> &isPrunable = {});
    static bool isTabView(QWidget *widget);

    // Asks the tab to re-send its recording state, once per tab and window.
    void refreshRecordingBridgeIfNeeded(const std::shared_ptr<HostedTab> &tab);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<WebViewTabHost> m_host;
    std::weak_ptr<HostedTab> m_recordingBridgeTab;
    QPointer<QWidget> m_recordingBridgeWindow;
};

} // namespace zelm::tabhost
