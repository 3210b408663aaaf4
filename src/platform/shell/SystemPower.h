#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QDBusConnection;

namespace zelm {

// Holds off system sleep and shutdown while it lives (a delay lock: the
// system waits for its release, up to its own maximum delay). Taken
// asynchronously; releasing it before it was granted is fine.
class SleepDelayLock {
public:
    virtual ~SleepDelayLock() = default;
    // Granted by the system and not yet released.
    virtual bool isHeld() const = 0;
    virtual void release() = 0;
};

// Sleep, wake and the end of the session, in the application's terms.
class SystemPower : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // False for the stand-in used when the system service is missing.
    virtual bool isAvailable() const = 0;
    // Holds off sleep and shutdown until the lock is released or destroyed
    // (the quit path takes one while uploads drain). `why` is shown by the
    // system's tools.
    virtual std::unique_ptr<SleepDelayLock> delaySleepAndShutdown(const QString &why) = 0;

    // logind on `systemBus` when it answers there, else a stand-in that never
    // announces sleep (said once in the log). Both report the end of the
    // session asked by the session manager.
    static std::unique_ptr<SystemPower> create(const QDBusConnection &systemBus);

Q_SIGNALS:
    void willSleep();
    void didWake();
    // The session is ending (system shutdown or the session manager's
    // save request): a quit that should not lose work.
    void sessionEnding();

protected:
    // Forwards QGuiApplication::commitDataRequest as sessionEnding().
    void watchSessionManager();
};

// The stand-in: never sleeps, locks are never held.
class NoSystemPower final : public SystemPower {
    Q_OBJECT
public:
    explicit NoSystemPower(QObject *parent = nullptr);
    bool isAvailable() const override { return false; }
    std::unique_ptr<SleepDelayLock> delaySleepAndShutdown(const QString &why) override;
};

} // namespace zelm
