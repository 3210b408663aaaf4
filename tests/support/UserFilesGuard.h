#pragma once

#include <QString>
#include <QStringList>

namespace zelm::test {

// Every test runs in a private home. This guard keeps the user's own folders
// (the ones HOME and the XDG variables named before the private home took
// their place) in view: a test that leaves a variable pointing outside its
// home, or that writes, moves or deletes anything of the app's in the user's
// folders, fails.
class UserFilesGuard
{
public:
    // Before the private home replaces the variables.
    static void recordUserFolders();
    // After it: `privateRoot` is the test run's own home.
    static void install(const QString &privateRoot);

    // The user's folder a variable named when the run started ("HOME",
    // "XDG_STATE_HOME", ...; the XDG defaults under HOME where it was unset).
    static QString userFolder(const char *variable);
    // What went wrong since the last call: variables outside the private
    // home, and writes into the user's folders. Empty when nothing did.
    static QStringList takeViolations();
};

} // namespace zelm::test
