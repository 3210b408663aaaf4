#pragma once

#include "platform/portal/DesktopSwitch.h"
#include "platform/portal/ReduceMotionSource.h"

#include <memory>

namespace zelm {

// The desktop's reduce-motion preference for the views that animate: off
// until the desktop says otherwise and whenever it cannot be read. Main
// thread.
class MotionPreference final : public DesktopSwitch {
    Q_OBJECT
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
public:
    explicit MotionPreference(std::unique_ptr<ReduceMotionSource> source, QObject *parent = nullptr);
    ~MotionPreference() override;

    // The desktop portal on the session bus (a ServiceRoot instance).
    static MotionPreference &shared();

    bool reduceMotion() const { return isOn(); }

Q_SIGNALS:
    void reduceMotionChanged(bool reduceMotion);
};

} // namespace zelm
