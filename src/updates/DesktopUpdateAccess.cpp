#include "updates/DesktopUpdateAccess.h"

#include <QJsonObject>

namespace zelm::updates {

bool DesktopUpdateAccess::hasInternalAccess(const QJsonValue &currentUser)
{
    const QJsonValue flags = currentUser.toObject().value(QStringLiteral("authFlags"));
    const QJsonValue features = flags.toObject().value(QStringLiteral("betaFeatures"));
    const QJsonValue internal = features.toObject().value(QStringLiteral("desktop_internal_updates"));
    return internal.isBool() && internal.toBool();
}

} // namespace zelm::updates
