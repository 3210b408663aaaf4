#pragma once

#include "core/Clock.h"
#include "searchpanel/DesktopSearchWindow.h"

#include <QObject>
#include <QPointer>

namespace zelm::searchpanel {

// The search panel's window on the desktop: made and destroyed, placed on
// the screen under the pointer, brought to the front, sized as the page
// asks, and hidden once it has lost the focus for good. Main thread.
class SearchPanelWindow : public QObject {
    Q_OBJECT
public:
    // How long a lost activation must last before the panel hides.
    static constexpr Duration focusSettleDelay = std::chrono::milliseconds(100);

    // What the window needs of the panel it serves.
    class Host {
    public:
        virtual ~Host() = default;
        // Something besides the focus keeps the panel shown (a choice under
        // way, a menu over it).
        virtual bool keepsShownWithoutFocus() const = 0;
        // Hides the panel as a person closing it does.
        virtual void hide() = 0;
    };

    // `host` outlives the window.
    SearchPanelWindow(Host &host, Scheduler &scheduler);

    // A new window, hidden (there is none yet).
    DesktopSearchWindow *create();
    // Hides the window and deletes it: at once, or once the signal being
    // handled has returned (teardown may run inside one of the page's own).
    void destroy(bool now);
    DesktopSearchWindow *widget() const { return m_window; }
    bool isVisible() const;

    // Shows the window in front and active, placed anew when it was hidden;
    // true when it was hidden.
    bool present();
    void conceal();
    // The height the page asks for; the top edge stays where it is.
    void setHeight(double requested);

private:
    void place();
    void hideIfStillInactive();

    Host &m_host;
    QPointer<DesktopSearchWindow> m_window;
    ScopedTimer m_deactivationCheck;
};

} // namespace zelm::searchpanel
