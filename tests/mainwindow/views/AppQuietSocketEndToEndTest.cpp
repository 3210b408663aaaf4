// Signed out, the running app lets its realtime socket go quiet once the
// version check is answered, and opens it again when the user comes back
// to the window: the client's policy as the app's root wires it.
#include "EndToEndFixture.h"
#include "StandInBackend.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>

using namespace zelm;
using zelm::e2e::pumpUntil;
using zelm::e2e::xdotool;

namespace {

using namespace std::chrono_literals;

const QString quietSocketClosed = QStringLiteral("signed out and every query answered; closing the socket");

class AppQuietSocket : public e2e::AppFixture {};

TEST_F(AppQuietSocket, SignedOutTheSocketClosesOnceAnsweredAndOpensAgainWhenTheWindowIsActivated)
{
    e2e::AppRun app = launch();
    ASSERT_TRUE(app.waitFor(QStringLiteral("main window shows signIn"), 60000)) << app.report(8000);
    ASSERT_TRUE(app.waitFor(quietSocketClosed, 60000)) << app.report(8000);
    standin::StandInBackend &backend = stage->backend();
    ASSERT_TRUE(pumpUntil([&] { return backend.openConnectionCount() == 0; }, 30s)) << app.report(8000);
    const int connections = backend.totalConnectionCount();

    // The user leaves the window and comes back to it.
    const QStringList windows = e2e::visibleWindows(display(), QStringLiteral("Zelm"));
    ASSERT_FALSE(windows.isEmpty()) << app.report(8000);
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("windowminimize"), QStringLiteral("--sync"), windows.first()}));
    ASSERT_TRUE(app.waitFor(QStringLiteral("deactivated"), 30000)) << app.report(8000);
    EXPECT_EQ(backend.totalConnectionCount(), connections) << "nothing opens the socket meanwhile";
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), windows.first()}));

    // A new socket asks the version check again, then goes quiet again.
    ASSERT_TRUE(pumpUntil([&] { return backend.totalConnectionCount() > connections; }, 30s)) << app.report(8000);
    ASSERT_TRUE(app.waitFor(quietSocketClosed, 60000, 2)) << app.report(8000);
    EXPECT_TRUE(pumpUntil([&] { return backend.openConnectionCount() == 0; }, 30s));
    quitCleanly(app);
}

} // namespace
