#pragma once

#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace zelm::telemetry {

// What the account feature gates need of the feature-flag service. Every
// completion is called exactly once per request, on the main thread.
class FeatureGateClient {
public:
    using Completion = std::function<void(bool success)>;

    virtual ~FeatureGateClient() = default;

    // Called on the main thread when the client obtained new values on its
    // own, outside any request.
    virtual std::function<void(bool)> onRefresh() const = 0;
    virtual void setOnRefresh(std::function<void(bool)> handler) = 0;

    // The first request: initialise for the account (none: no account).
    virtual void start(const std::optional<QString> &accountID, Completion completion) = 0;
    // Switches the current account (none: no account).
    virtual void identify(const std::optional<QString> &accountID, Completion completion) = 0;
    // Fetches the answers again for the current account.
    virtual void refresh(Completion completion) = 0;
    // The current answers, synchronously.
    virtual QMap<QString, bool> values() = 0;
};

} // namespace zelm::telemetry
