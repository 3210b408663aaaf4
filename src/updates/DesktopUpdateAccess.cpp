/*
 * Looks up one flag deep in the user record, with one overload for Qt's JSON values and one for
 * AnyCodable. Both walk the same three keys and answer true only for a boolean true.
 */
#include "updates/DesktopUpdateAccess.h"

#include "core/json/AnyCodable.h"

#include <QJsonObject>

namespace zelm::updates {

bool DesktopUpdateAccess::hasInternalAccess(const QJsonValue &currentUser)
{
    const QJsonValue flags = currentUser.toObject().value(QStringLiteral("authFlags"));
    const QJsonValue features = flags.toObject().value(QStringLiteral("betaFeatures"));
    const QJsonValue internal = features.toObject().value(QStringLiteral("desktop_internal_updates"));
    return internal.isBool() && internal.toBool();
}

bool DesktopUpdateAccess::hasInternalAccess(const AnyCodable &currentUser)
{
    // A step that is not found leaves a null pointer, which the later steps pass along to the
    // final test.
    const AnyCodable *flags = currentUser.find("authFlags");
    const AnyCodable *features = flags ? flags->find("betaFeatures") : nullptr;
    const AnyCodable *internal = features ? features->find("desktop_internal_updates") : nullptr;
    return internal && internal->boolean().value_or(false);
}

} // namespace zelm::updates
