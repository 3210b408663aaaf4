#pragma once

#include "platform/notifications/DesktopNotifications.h"

#include <QStringList>
#include <QVariantMap>

namespace zelm::platform {

// What a Notify call carries for one request, shaped by what the server
// says it can do (its capabilities).
struct FreedesktopNotificationContent {
    static constexpr const char *appName = "Zelm";
    static constexpr const char *appIcon = "zelm-assistant";
    static constexpr const char *desktopEntry = "zelm-assistant";
    static constexpr const char *soundName = "message-new-instant";
    // The label of the key the server reports when the notification itself
    // is clicked; most servers show it nowhere.
    static constexpr const char *defaultActionLabel = "Open";

    QString summary;
    QString body;
    // Key and label, in turns.
    QStringList actions;
    QVariantMap hints;

    // `category` is the request's category when one is registered under its
    // name, else null.
    static FreedesktopNotificationContent build(const NotificationRequest &request,
                                                const NotificationCategory *category,
                                                const QStringList &capabilities);

    // &, < and > as entities, for a server that reads the body as markup.
    static QString escapeMarkup(const QString &text);
};

} // namespace zelm::platform
