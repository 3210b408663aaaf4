#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace zelm {

// Phases of a cold launch as trace intervals in the log. An interval other
// than the cold launch is recorded only inside an open cold launch, and
// each at most once per process. begin and end on any thread.
class LaunchSignposts {
public:
    enum class Interval {
        ColdLaunch, AppInit, DidFinishLaunching, CrashReporterStart, AnalyticsStart, SessionRestore,
        KeychainSession, JwtFetch, ConvexUserSync, CurrentUserProfile, CoordinatorRoute, WebAuthWait,
        WebHandoff, FirstWebDocument,
    };

    LaunchSignposts() = default;
    LaunchSignposts(const LaunchSignposts &) = delete;
    LaunchSignposts &operator=(const LaunchSignposts &) = delete;

    // The process's own, a service-root instance (main thread).
    static LaunchSignposts &shared();
    // Hands the root the signposts main opened the cold launch on before
    // the root existed; before anything asked for shared().
    static void install(std::unique_ptr<LaunchSignposts> early);

    static const char *name(Interval interval);
    bool begin(Interval interval, const QString &message);
    void end(Interval interval, const QString &message);

    // Brackets `body` with begin/end (the end also when it throws).
    template <class F>
    auto measure(Interval interval, F &&body) -> decltype(body())
    {
        const bool began = begin(interval, QString());
        struct End {
            LaunchSignposts *signposts;
            Interval interval;
            bool began;
            ~End()
            {
                if (began)
                    signposts->end(interval, QString());
            }
        } ender{this, interval, began};
        return std::forward<F>(body)();
    }

private:
    std::mutex m_lock;
    // Begun and not yet ended.
    std::set<Interval> m_open;
    // Ever begun; never cleared, so each interval is recorded once per run.
    std::set<Interval> m_begun;
};

} // namespace zelm
