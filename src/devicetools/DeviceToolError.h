#pragma once

#include <stdexcept>
#include <string>

namespace zelm::devicetools {

// The service's own failures: a numeric code and a description; only the
// description reaches logs and results.
class DeviceToolError : public std::runtime_error {
public:
    static constexpr int noClient = -10;
    static constexpr int claimRefused = 1;
    static constexpr int submissionRefused = 2;

    DeviceToolError(int code, const std::string &description) : std::runtime_error(description), m_code(code) {}

    static DeviceToolError noClientAvailable() { return DeviceToolError(noClient, "No client available"); }

    int code() const { return m_code; }
    static const char *domain() { return "DeviceToolService"; }

private:
    int m_code;
};

} // namespace zelm::devicetools
