#pragma once

#include <QString>

namespace zelm::telemetry {

// The application's version and build number, as the build stamped them.
class AppVersion {
public:
    // "0.0" when the build gave no version.
    static QString current();
    // "0" when the build gave no build number.
    static QString buildNumber();
};

} // namespace zelm::telemetry
