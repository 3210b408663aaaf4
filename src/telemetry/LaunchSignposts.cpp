#include "telemetry/LaunchSignposts.h"

#include "core/Logger.h"

#include <mutex>
#include <set>

namespace zelm {

namespace {

const Logger signposts("signposts");

struct State {
    std::mutex lock;
    // Begun and not yet ended.
    std::set<LaunchSignposts::Interval> open;
    // Ever begun in this process; never cleared, so each interval is
    // recorded once per run.
    std::set<LaunchSignposts::Interval> begun;
};

State &state()
{
    static State s;
    return s;
}

} // namespace

const char *LaunchSignposts::name(Interval interval)
{
    switch (interval) {
    case Interval::ColdLaunch: return "ColdLaunch";
    case Interval::AppInit: return "AppInit";
    case Interval::DidFinishLaunching: return "DidFinishLaunching";
    case Interval::CrashReporterStart: return "CrashReporterStart";
    case Interval::AnalyticsStart: return "AnalyticsStart";
    case Interval::SessionRestore: return "SessionRestore";
    case Interval::KeychainSession: return "KeychainSession";
    case Interval::JwtFetch: return "JWTFetch";
    case Interval::ConvexUserSync: return "ConvexUserSync";
    case Interval::CurrentUserProfile: return "CurrentUserProfile";
    case Interval::CoordinatorRoute: return "CoordinatorRoute";
    case Interval::WebAuthWait: return "WebAuthWait";
    case Interval::WebHandoff: return "WebHandoff";
    case Interval::FirstWebDocument: return "FirstWebDocument";
    }
    return "Unknown";
}

bool LaunchSignposts::begin(Interval interval, const QString &message)
{
    State &s = state();
    std::lock_guard lock(s.lock);
    if (s.begun.count(interval))
        return false;
    if (interval != Interval::ColdLaunch && !s.open.count(Interval::ColdLaunch))
        return false;
    s.begun.insert(interval);
    s.open.insert(interval);
    signposts.debug(QStringLiteral("begin %1: %2").arg(QLatin1String(name(interval)), message));
    return true;
}

void LaunchSignposts::end(Interval interval, const QString &message)
{
    State &s = state();
    std::lock_guard lock(s.lock);
    const auto it = s.open.find(interval);
    if (it == s.open.end())
        return;
    s.open.erase(it);
    signposts.debug(QStringLiteral("end %1: %2").arg(QLatin1String(name(interval)), message));
}

void LaunchSignposts::resetForTesting()
{
    State &s = state();
    std::lock_guard lock(s.lock);
    s.open.clear();
    s.begun.clear();
}

} // namespace zelm
