#pragma once

#include "core/TaskGuard.h"
#include "telemetry/diagnostics/DiagnosticsBundle.h"
#include "webview/bridge/BridgeMessage.h"
#include "webview/bridge/CallNativeContext.h"
#include "webview/policy/WebAppOrigin.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>

namespace zelm {
class NotificationCenter;
}

namespace zelm::webview {

// The receiving side of "callNative": accepts or refuses each message, picks
// its action and hands it to the tab's context. Keeps no state between
// messages; the actions that reach other subsystems run after `receive`
// returns, on the main thread, and do nothing once the dispatcher is gone.
class CallNativeDispatcher : public QObject {
    Q_OBJECT
public:
    // Thread-safe: called off the main thread.
    using LogCollector = std::function<telemetry::AppLogsResult(double hours)>;

    CallNativeDispatcher(CallNativeContext &context, WebAppOrigin origin, NotificationCenter &notifications,
                         LogCollector collectLogs, QObject *parent = nullptr);
    ~CallNativeDispatcher() override;

    void receive(const CallNativeMessage &message);

    // The "hours" of "fetchAppLogs": default 6, non-numbers, non-finite and
    // non-positive values give 6, more than a week gives a week.
    static double logWindowHours(const std::optional<QString> &text);
    static constexpr double defaultLogHours = 6.0;
    static constexpr double maxLogHours = 168.0;

private:
    void dispatchGeneral(const BridgeBody &body, const CallNativeMessage &message);
    void dispatchDesktop(const BridgeBody &body, const CallNativeMessage &message);
    void desktopStartupReady(const BridgeBody &body);
    void desktopVoiceCardPresence(const BridgeBody &body);
    void replyFromPermissions(const QString &action, QPointer<QObject> sender);
    void applyTitleUpdate(const QString &title);
    void setTheme(const QString &theme);
    void later(std::function<void()> work);

    QCoro::Task<void> fetchAppLogs(QString requestId, double hours, QPointer<QObject> sender);
    QCoro::Task<void> checkStartupReady(QString documentID, qint64 documentGeneration, qint64 sessionGeneration);
    QCoro::Task<void> checkVoiceCardPresence(CardPresence presence, qint64 sequence, qint64 sessionGeneration,
                                             bool present);

    CallNativeContext &m_context;
    WebAppOrigin m_origin;
    NotificationCenter &m_notifications;
    LogCollector m_collectLogs;
    TaskGuard m_guard;
};

} // namespace zelm::webview
