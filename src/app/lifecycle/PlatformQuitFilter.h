#pragma once

#include <QObject>

namespace zelm::desktop {
class QuitController;
}

namespace zelm::app {

// Qt's own quit (the platform asking the application to end, or Qt's
// quit-on-last-window rule should anything turn it back on) takes the quit
// controller's path as every other quit does: a recording or uploads in
// flight are asked about first. The controller's own end passes through.
// Also runs the controller's will-terminate work when the event loop ends
// by any other way. Main thread; one per application.
class PlatformQuitFilter final : public QObject {
public:
    explicit PlatformQuitFilter(desktop::QuitController &quit);
    ~PlatformQuitFilter() override;
    PlatformQuitFilter(const PlatformQuitFilter &) = delete;
    PlatformQuitFilter &operator=(const PlatformQuitFilter &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    desktop::QuitController &m_quit;
};

} // namespace zelm::app
