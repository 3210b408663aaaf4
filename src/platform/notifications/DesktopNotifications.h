#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace zelm::platform {

// A button offered on a notification.
struct NotificationAction {
    QString identifier;
    QString title;
    // Drawn as a destructive choice where the server can.
    bool destructive = false;
    // Brings the app's window forward when chosen.
    bool foreground = false;
};

// A named set of actions; a notification that names it offers them.
struct NotificationCategory {
    QString identifier;
    QList<NotificationAction> actions;
};

struct NotificationRequest {
    // A later request with the same identifier replaces the one on screen.
    QString identifier;
    QString title;
    QString subtitle;
    // Plain text: never read as markup.
    QString body;
    // Empty: no actions beyond clicking the notification itself.
    QString categoryIdentifier;
    QString threadIdentifier;
    QMap<QString, QString> userInfo;
    bool playsSound = true;
};

struct NotificationResponse {
    // The action identifier when the notification itself was clicked.
    static constexpr const char *defaultAction = "default";

    QString actionIdentifier;
    QString requestIdentifier;
    QMap<QString, QString> userInfo;
};

// Whether notifications can be shown at all: Linux has no per-app consent,
// so this is whether a notification server answers on the session bus.
enum class NotificationAuthorization { notDetermined, denied, authorized };

// The desktop's notification service. Main thread.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DesktopNotifications() override = default;

    // Replaces the categories registered before.
    virtual void setCategories(const QList<NotificationCategory> &categories) = 0;
    // Shows the request; the error's text when the server refused it or
    // cannot be reached.
    virtual QCoro::Task<std::optional<QString>> add(NotificationRequest request) = 0;
    // Withdraws the shown notifications of these identifiers; unknown ones
    // are skipped.
    virtual void remove(const QStringList &identifiers) = 0;
    virtual QCoro::Task<NotificationAuthorization> authorization() = 0;
    // Asks for permission where the desktop asks; true when notifications
    // can be shown afterwards.
    virtual QCoro::Task<bool> requestAuthorization() = 0;

Q_SIGNALS:
    // The user clicked a notification or one of its actions.
    void responded(const zelm::platform::NotificationResponse &response);
};

} // namespace zelm::platform
