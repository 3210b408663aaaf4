#pragma once

#include <QMap>
#include <QString>

namespace zelm::telemetry {

// What analytics needs of the account feature gates: whether they have
// made their first start attempt, and the client that counts events.
class FeatureFlagClient {
public:
    virtual ~FeatureFlagClient() = default;
    virtual bool isStarted() const = 0;
    virtual void logEvent(const QString &name, const QMap<QString, QString> &metadata) = 0;
};

} // namespace zelm::telemetry
