#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace zelm::test {

// Nothing a test runs reaches another host. NetworkGuardPreload.c, preloaded
// into every test process and everything it starts, refuses connections,
// datagrams and name lookups that could leave this machine, as root or as
// any other user, and writes one line for each into a report file; the test
// entry fails the running test for each line (or the run, after its last
// test).
class NetworkGuard
{
public:
    // Starts this program again with the guard preloaded unless it already
    // is; the test entry calls it before main. Exits when the guard cannot
    // be loaded.
    static void enforce(char **argv);
    // True when the guard is loaded in this process.
    static bool isLoaded();
    // The preloaded library.
    static QString library();

    // Refusals in this process and in the processes it starts from now on go
    // to `file`.
    static void reportTo(const QString &file);
    // The environment of a process started by a program that is no test
    // (a benchmark): the guard preloaded, reporting to `file`.
    static void preloadInto(QProcessEnvironment &env, const QString &file);
    // Every refusal written to `file`, one line each.
    static QStringList refusalsIn(const QString &file);
    // The refusals this process's report got since the last call.
    static QStringList takeRefusals();
};

} // namespace zelm::test
