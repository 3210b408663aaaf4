#pragma once

#include <QString>

#include <sys/types.h>

namespace zelm::test {

// A private session bus in a temporary folder, with gnome-keyring's Secret
// Service on it (a fresh keyring, unlocked) or with no Secret Service at
// all. It points DBUS_SESSION_BUS_ADDRESS of this process at the bus (test
// executables start with "disabled:") and puts it back when it stops; the
// daemons get a private HOME and XDG folders inside the temporary folder.
//
// libsecret connects on its first call and keeps that connection for the
// life of the process, so a test process uses one keyring: shared(). A
// fresh instance suits a child process (a death test) that needs a bus of
// its own.
class PrivateKeyring {
public:
    enum class Service { GnomeKeyring, None };

    explicit PrivateKeyring(Service service = Service::GnomeKeyring);
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring &) = delete;
    PrivateKeyring &operator=(const PrivateKeyring &) = delete;

    // The process's keyring, started on first use and stopped at exit.
    static PrivateKeyring &shared();

    bool isRunning() const { return m_failure.isEmpty(); }
    // Why it did not start, for the assertion message.
    const QString &failure() const { return m_failure; }
    const QString &busAddress() const { return m_busAddress; }
    // Stops (SIGSTOP) and continues gnome-keyring: until it continues, calls
    // to the Secret Service go unanswered (each until the bus's timeout), as
    // on a machine too busy to run the daemon. False without a daemon.
    bool pauseService() const;
    bool resumeService() const;

private:
    void start(Service service);
    void stop();
    bool waitForSecretService();

    QString m_directory;
    QString m_busAddress;
    QString m_failure;
    QByteArray m_previousAddress;
    bool m_hadPreviousAddress = false;
    bool m_addressSet = false;
    pid_t m_busPid = 0;
    pid_t m_keyringPid = 0;
};

} // namespace zelm::test
