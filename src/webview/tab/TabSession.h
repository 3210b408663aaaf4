#pragma once

#include <QString>

#include <optional>

namespace zelm::webview {

// The signed-in session as the tabs see it. Main thread.
class TabSession {
public:
    virtual ~TabSession() = default;

    // The token for bearer requests, from memory: no keychain read here, the
    // main thread must not block.
    virtual std::optional<QString> token() const = 0;
    virtual bool signedIn() const = 0;
};

} // namespace zelm::webview
