#pragma once

#include "platform/portal/DesktopSwitch.h"
#include "platform/portal/HigherContrastSource.h"

#include <memory>

namespace zelm {

// The desktop's higher-contrast preference for the views that outline their
// controls when asked: off until the desktop says otherwise and whenever it
// cannot be read. Main thread.
class ContrastPreference final : public DesktopSwitch {
    Q_OBJECT
    Q_PROPERTY(bool higherContrast READ higherContrast NOTIFY higherContrastChanged)
public:
    explicit ContrastPreference(std::unique_ptr<HigherContrastSource> source, QObject *parent = nullptr);
    ~ContrastPreference() override;

    // The desktop portal on the session bus (a ServiceRoot instance).
    static ContrastPreference &shared();

    bool higherContrast() const { return isOn(); }

Q_SIGNALS:
    void higherContrastChanged(bool higherContrast);
};

} // namespace zelm
