#pragma once

#include "quicklaunch/model/QuickLaunchRecording.h"

#include <QCoro/QCoroTask>
#include <QObject>

namespace zelm::quicklaunch {

// The microphone permission as the launcher checks, asks, shows and
// follows it. Required: the panel is made with one. Main thread.
class QuickLaunchMicrophone : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Probes the input now.
    virtual MicrophoneAccess check() = 0;
    // What the permissions model holds.
    virtual MicrophoneAccess status() const = 0;
    virtual void storeStatus(MicrophoneAccess access) = 0;
    // The system's own question, where there is one.
    virtual QCoro::Task<void> requestAccess() = 0;
    virtual void promptIfNeeded() = 0;
    virtual void dismissOnboarding() = 0;
    // The launcher shows its microphone prompt while true.
    virtual bool showsOnboarding() const = 0;
    // This computer's sound input settings.
    virtual void openSettings() = 0;

Q_SIGNALS:
    // status() or showsOnboarding() changed.
    void changed();
};

} // namespace zelm::quicklaunch
