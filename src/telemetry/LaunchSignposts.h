#pragma once

#include <QString>

#include <functional>
#include <utility>

namespace zelm {

// Phases of a cold launch as trace intervals in the log. An interval other
// than the cold launch is recorded only inside an open cold launch, and
// each at most once per process. Any thread.
class LaunchSignposts {
public:
    enum class Interval {
        ColdLaunch, AppInit, DidFinishLaunching, CrashReporterStart, AnalyticsStart, SessionRestore,
        KeychainSession, JwtFetch, ConvexUserSync, CurrentUserProfile, CoordinatorRoute, WebAuthWait,
        WebHandoff, FirstWebDocument,
    };

    static const char *name(Interval interval);
    static bool begin(Interval interval, const QString &message);
    static void end(Interval interval, const QString &message);

    // Brackets `body` with begin/end (the end also when it throws).
    template <class F>
    static auto measure(Interval interval, F &&body) -> decltype(body())
    {
        const bool began = begin(interval, QString());
        struct End {
            Interval interval;
            bool began;
            ~End()
            {
                if (began)
                    LaunchSignposts::end(interval, QString());
            }
        } ender{interval, began};
        return std::forward<F>(body)();
    }

    // Tests start each case from a fresh process state.
    static void resetForTesting();
};

} // namespace zelm
