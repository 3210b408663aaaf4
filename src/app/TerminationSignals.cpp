/*
 * Carries termination signals from a handler, where little may be called, to Qt's event loop. The
 * handler writes the signal number as one byte into a socket pair; a notifier on the other end
 * runs drain(), which emits received().
 */
#include "app/TerminationSignals.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelm {

namespace {

const Logger logger("lifecycle");

// At file scope because a signal handler gets no object pointer; -1 means no pair.
int signalPipe[2] = {-1, -1};
constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int signalNumber)
{
    // Only async-signal-safe calls here.
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    // Without a pair no handler is installed, so the signals keep their previous effect.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connectGuarded(m_notifier, &QSocketNotifier::activated, this, logger, "TerminationSignals::drain",
                   [this] { drain(); });
    for (int signalNumber : handled) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals()
{
    // Handlers go before the descriptors, so none can write to a closed one.
    for (int signalNumber : handled)
        ::signal(signalNumber, SIG_DFL);
    if (signalPipe[0] >= 0) {
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
    }
}

void TerminationSignals::drain()
{
    unsigned char byte = 0;
    // The non-blocking read ends the loop once the pair is empty.
    while (::read(signalPipe[0], &byte, 1) == 1)
        Q_EMIT received(int(byte));
}

} // namespace zelm

#include "moc_TerminationSignals.cpp"
