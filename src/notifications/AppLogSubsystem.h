#pragma once

#include <QString>

namespace zelm::notifications {

// The subsystem every "app_log" record of the notifications carries.
inline const QString appLogSubsystem = QStringLiteral("notifications");

} // namespace zelm::notifications
