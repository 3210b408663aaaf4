/*
 * Abstract interface that carries the page's notification and badge requests to whatever
 * implements it; category, session and destination path may each be absent.
 */
#pragma once

#include <QString>

#include <optional>

namespace zelm::webview {

// The page's notifications and badge. Main thread.
class NotificationsBridge {
public:
    virtual ~NotificationsBridge() = default;

    virtual void send(const QString &title, const QString &body, const std::optional<QString> &category,
                      const std::optional<QString> &sessionId, const std::optional<QString> &destinationPath) = 0;
    virtual void setBadge(const QString &count) = 0;
};

} // namespace zelm::webview
