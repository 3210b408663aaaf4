#pragma once

#include <QTemporaryDir>

namespace zelm::test {

// Points HOME, the XDG folders the app reads (config, cache, data, state,
// runtime) and TMPDIR into `home`, so no test reads or writes the user's own
// files; runAllTests then fails a test that reaches them anyway. False when
// the folder could not be made.
bool usePrivateHome(const QTemporaryDir &home);

// Runs every test under a service root (the shared services go before the
// application object) with the log audited for secrets.
int runAllTests(int &argc, char **argv);

} // namespace zelm::test
