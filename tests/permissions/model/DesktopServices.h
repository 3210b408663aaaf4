#pragma once

// Real desktop components for the probes, each private to the test and
// stopped with its object: an Xvfb display, a dbus-daemon without service
// directories with python-dbusmock services on it, and a PulseAudio server
// on its own socket.

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelm::permissions::test {

class Xvfb {
public:
    ~Xvfb();
    // The display name (":N"); empty when Xvfb did not start.
    QString start();

private:
    QProcess m_process;
};

class PrivateSessionBus {
public:
    ~PrivateSessionBus();
    // False with `error` when the daemon did not start.
    bool start(QString &error);
    QString address() const { return m_address; }
    QDBusConnection connect();
    // `python3 -m dbusmock <args>` on this bus; true once `service` is owned.
    bool startMock(const QStringList &args, const QString &service);
    // `python3 <args>` (a stand-in script) on this bus; the same.
    bool startPython(const QStringList &args, const QString &service);

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
    std::vector<std::unique_ptr<QProcess>> m_mocks;
};

// An X11 display that takes connections and never answers them, as a
// stuck server does: a client's connect blocks until release(). So that a
// client stuck on the test's own thread cannot hang the test, the server
// releases itself after the wait bound.
class SilentXServer {
public:
    ~SilentXServer();
    // The display name (":N"); empty when no socket could be made.
    QString start();
    // Drops every waiting client: their connects fail.
    void release();

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::thread m_watchdog;
    int m_socket = -1;
};

class PrivateSoundServer {
public:
    ~PrivateSoundServer();
    // A server with a null output (whose monitor is a source) or with no
    // output at all; false when it did not come up.
    bool start(bool withOutput);
    // "unix:<socket>"
    QByteArray address() const { return QByteArray("unix:") + socket().toUtf8(); }

private:
    QString socket() const { return m_dir.path() + QStringLiteral("/pulse.sock"); }
    QTemporaryDir m_dir;
    QProcess m_process;
};

} // namespace zelm::permissions::test
