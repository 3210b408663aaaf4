#pragma once

#include <QString>
#include <QStringList>

namespace zelm::desktop {

// One warning alert of the quit protocol.
struct QuitAlert {
    QString message;
    QString informativeText;
    // In the order shown; the first is the default.
    QStringList buttons;
};

// Shows the quit protocol's alerts. Main thread.
class QuitAlertPresenter {
public:
    virtual ~QuitAlertPresenter() = default;
    // Brings the application forward and runs the alert modally. The index
    // of the chosen button, or -1 when the alert was dismissed otherwise.
    virtual int run(const QuitAlert &alert) = 0;
    // Closes an alert being run, as if dismissed (the session is ending).
    // Nothing when none is shown.
    virtual void dismiss() = 0;
};

} // namespace zelm::desktop
