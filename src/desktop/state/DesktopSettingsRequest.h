#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace zelm::desktop {

// A latched request to open the settings window, made where no window is at
// hand (the page's bridge, the web search panel). The flag is set before the
// main window is shown, so a listener that only comes into existence then
// still finds it. Main thread.
class DesktopSettingsRequest {
public:
    static inline const QString notificationName = QStringLiteral("zelm.desktopOpenSettings");

    static bool pending() { return s_pending; }
    // Any component may withdraw a request no listener has consumed yet.
    static void setPending(bool pending) { s_pending = pending; }

    // Sets the flag, shows (or recreates) the main window, then tells the
    // listeners.
    static void open(const std::function<void()> &showMainWindow);

    // Clears the flag; true when it was set, and the caller opens settings.
    static bool consume();

private:
    static inline bool s_pending = false;
};

// Invisible, zero-sized widget in the main window's content that consumes
// the settings request when it comes on screen and on every notification.
class DesktopNativeCommandListener final : public QWidget {
    Q_OBJECT
public:
    explicit DesktopNativeCommandListener(std::function<void()> openSettings, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void consumeSettingsRequest();

    std::function<void()> m_openSettings;
};

} // namespace zelm::desktop
