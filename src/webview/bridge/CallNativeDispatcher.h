#pragma once

#include "core/Clock.h"
#include "core/TaskGuard.h"
#include "telemetry/diagnostics/DiagnosticsBundle.h"
#include "webview/bridge/BridgeMessage.h"
#include "webview/bridge/CallNativeContext.h"
#include "webview/bridge/RecordThrottle.h"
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
// messages other than how often it has just recorded a refusal; the actions
// that reach other subsystems run after `receive` returns, on the main
// thread, and do nothing once the dispatcher is gone.
//
// Refusals a page can cause at will (a message from a foreign frame, one
// over the size limit, an invalid body) are recorded at most once per kind
// per `refusalRecordInterval`; the number held back follows in one record
// when the interval ends ("suppressed" in the app log record's metadata).
class CallNativeDispatcher : public QObject {
    Q_OBJECT
public:
    // Thread-safe: called off the main thread.
    using LogCollector = std::function<telemetry::AppLogsResult(double hours)>;

    CallNativeDispatcher(CallNativeContext &context, WebAppOrigin origin, NotificationCenter &notifications,
                         Scheduler &scheduler, LogCollector collectLogs, QObject *parent = nullptr);
    ~CallNativeDispatcher() override;

    void receive(const CallNativeMessage &message);

    // The "hours" of "fetchAppLogs": default 6, non-numbers, non-finite and
    // non-positive values give 6, more than a week gives a week.
    static double logWindowHours(const std::optional<QString> &text);
    static constexpr double defaultLogHours = 6.0;
    static constexpr double maxLogHours = 168.0;

    static constexpr Duration refusalRecordInterval = std::chrono::seconds(10);

private:
    void dispatchGeneral(const BridgeBody &body, const CallNativeMessage &message);
    void dispatchDesktop(const BridgeBody &body, const CallNativeMessage &message);
    void desktopStartupReady(const BridgeBody &body);
    void desktopVoiceCardPresence(const BridgeBody &body);
    void replyFromPermissions(const QString &action, QPointer<QObject> sender);
    void applyTitleUpdate(const QString &title);
    void setTheme(const QString &theme);
    void later(std::function<void()> work);
    void writeRefusal(const QString &kind, qint64 suppressed);

    QCoro::Task<void> fetchAppLogs(QString requestId, double hours, QPointer<QObject> sender);
    QCoro::Task<void> checkStartupReady(QString documentID, qint64 documentGeneration, qint64 sessionGeneration);
    QCoro::Task<void> checkVoiceCardPresence(CardPresence presence, qint64 sequence, qint64 sessionGeneration,
                                             bool present);

    CallNativeContext &m_context;
    WebAppOrigin m_origin;
    NotificationCenter &m_notifications;
    LogCollector m_collectLogs;
    RecordThrottle m_refusals;
    // The length of the oversized message being recorded (its record is
    // written from inside `m_refusals.record`).
    qsizetype m_lastOversizedLength = 0;
    TaskGuard m_guard;
};

} // namespace zelm::webview
