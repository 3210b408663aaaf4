#pragma once

#include <QObject>

namespace zelm::platform {

// How far the system says the network reaches.
enum class Reachability {
    // The system cannot tell.
    unknown,
    disconnected,
    // This computer's own network only.
    local,
    // A site network, not the internet.
    site,
    online,
};

// The system's network reachability. Main thread.
class NetworkReachability : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // False where no backend can tell (a bare container): `reachability()`
    // stays unknown and `changed` never comes.
    virtual bool isKnown() const = 0;
    virtual Reachability reachability() const = 0;

    // The system's (QNetworkInformation), a root instance.
    static NetworkReachability &shared();

Q_SIGNALS:
    void changed(zelm::platform::Reachability reachability);
};

} // namespace zelm::platform
