#pragma once

#include <QString>

#include <optional>

namespace zelm::platform {

// Whether one of the app's capabilities may be used on this computer. The
// raw values travel in analytics metadata and in web-bridge replies.
enum class PermissionStatus { granted, denied, unknown };

inline QString rawValue(PermissionStatus status)
{
    switch (status) {
    case PermissionStatus::granted: return QStringLiteral("granted");
    case PermissionStatus::denied: return QStringLiteral("denied");
    case PermissionStatus::unknown: break;
    }
    return QStringLiteral("unknown");
}

// Only the three exact raw values name a status.
inline std::optional<PermissionStatus> permissionStatusFromRawValue(const QString &raw)
{
    if (raw == QLatin1String("granted"))
        return PermissionStatus::granted;
    if (raw == QLatin1String("denied"))
        return PermissionStatus::denied;
    if (raw == QLatin1String("unknown"))
        return PermissionStatus::unknown;
    return std::nullopt;
}

} // namespace zelm::platform
