#pragma once

#include <QString>

#include <span>

namespace zelm {

// The stand-in neighbours the shipped app is wired with: one line per
// subsystem that is not built yet, saying what stands in for it. This is
// the one list: the root logs it once at start, and a test pins it so it
// can only shrink. When a subsystem lands and the root wires the real
// thing, delete its line here (and from the test's list).
class StandIns {
public:
    struct Entry {
        // What is missing, and who meets the stand-in.
        const char *subsystem;
        // What stands in for it, as the code names it, and what it does.
        const char *standIn;
    };

    static std::span<const Entry> shipped();

    // The list as one log line: "stand-ins in this build (<n>): <subsystem>
    // [<stand-in>]; ...".
    static QString logLine();
};

} // namespace zelm
