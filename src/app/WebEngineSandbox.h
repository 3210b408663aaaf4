#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zelm {

// Chromium refuses to start its sandboxed renderers as root: a web engine
// started as root with its sandbox on takes the whole app down (exit status
// 1) the moment the first web view appears. The app decides at start,
// before the web engine exists, and says plainly what to do instead.
class WebEngineSandbox {
public:
    // What the decision reads of the process.
    struct Environment {
        bool runsAsRoot = false;
        // QTWEBENGINE_DISABLE_SANDBOX, if set (Qt turns the sandbox off for
        // any value, the empty one included).
        std::optional<QByteArray> disableSandbox;
        // QTWEBENGINE_CHROMIUM_FLAGS ("--no-sandbox" turns it off).
        QByteArray chromiumFlags;

        // This process: geteuid() and its environment.
        static Environment current();
    };

    enum class Verdict {
        start,
        // Root with the sandbox on.
        refuseAsRoot,
    };

    static Verdict verdict(const Environment &environment);
    static bool sandboxDisabled(const Environment &environment);

    // What the user reads: why, and how to run the app instead.
    static QString refusalText();
    // The exit status of a refused start (EX_CONFIG: a setting is wrong).
    static constexpr int refusalExitStatus = 78;

    // Says it in the log and on standard error, and in a dialog when a
    // display is there; returns refusalExitStatus. Makes (and ends) its own
    // application object: call it before any exists.
    static int refuse(int &argc, char **argv);
};

} // namespace zelm
