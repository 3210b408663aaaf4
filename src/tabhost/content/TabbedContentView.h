#pragma once

#include "tabhost/handshake/TabbedContentState.h"

#include "design/ColorScheme.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <memory>
#include <vector>

namespace zelm {
class NotificationCenter;
class SystemPower;
} // namespace zelm
namespace zelm::auth {
class NetworkMonitor;
}
namespace zelm::desktop {
class MainContentScreens;
}

namespace zelm::tabhost {

class ContentTabHost;
class WebViewTabContainer;
class WebViewTabHost;

// The main window's content while a user is signed in: runs the load
// handshake when first shown, shows the loading, offline or error screen
// until it succeeds, then the tab container with the offline banner, the
// classic loading overlay or the desktop recovery snapshot, and keeps the
// desktop recovery watchdog in step with the active tab and the window's
// visibility. Main thread.
class TabbedContentView final : public QWidget {
    Q_OBJECT

public:
    struct Dependencies {
        // Both must outlive the view.
        WebViewTabHost *host = nullptr;
        ContentTabHost *contentHost = nullptr;
        // The handshake's; its host, window checks and new chat are filled
        // in here when left empty.
        TabbedContentState::Dependencies state;
        // Connectivity changes (none: only networkConnectivityChanged).
        auth::NetworkMonitor *network = nullptr;
        // Where "newChatRequested" is observed (none: not observed).
        NotificationCenter *notifications = nullptr;
        // Sleep and wake (none: only systemWillSleep / systemDidWake).
        SystemPower *power = nullptr;
        // The desktop-shell interface changes: an object with a `changed()`
        // signal (the desktop interface state).
        QObject *interfaceState = nullptr;
        // Optional: the new chat of the handshake when its own is empty;
        // empty, the handshake's.
        std::function<void()> createAndOpenNewChat;
    };

    TabbedContentView(Dependencies dependencies, std::function<void(bool failed)> onDesktopBootstrapFailure,
                      QWidget *parent = nullptr);
    ~TabbedContentView() override;

    // Over the live tab host, navigation state, network monitor, desktop
    // interface state and default notification centre.
    static TabbedContentView *makeLive(std::function<void(bool failed)> onDesktopBootstrapFailure,
                                       SystemPower *power = nullptr, QWidget *parent = nullptr);

    TabbedContentState &state() const { return *m_state; }
    desktop::MainContentScreens &screens() const { return *m_screens; }
    WebViewTabContainer &container() const { return *m_container; }

    void setColorScheme(ColorScheme scheme);

    // Forwarded events.
    void networkConnectivityChanged(bool connected);
    void systemWillSleep();
    void systemDidWake();

public Q_SLOTS:
    // The desktop-shell interface switched.
    void interfaceChanged();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isMessaging() const;
    bool windowVisibleAndActive() const;
    bool tabVisibleAndActive(ContentTab &tab) const;
    void syncScreens();
    void bindActiveTab();
    void syncActiveTab();
    void refreshRecovery();

    Dependencies m_deps;
    std::unique_ptr<TabbedContentState> m_state;
    desktop::MainContentScreens *m_screens = nullptr;
    WebViewTabContainer *m_container = nullptr;
    std::vector<QMetaObject::Connection> m_activeTabConnections;
    QPointer<QWidget> m_watchedWindow;
    QPointer<QWindow> m_watchedHandle;
    bool m_appeared = false;
};

} // namespace zelm::tabhost
