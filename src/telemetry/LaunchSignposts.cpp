/*
 * Writes the begin and end of launch phases to the debug log and decides which of them count.
 * begin() and end() share two sets under one lock: one holds the intervals open now, the other
 * those ever begun. ColdLaunch has to begin first, as the other intervals are refused while it is
 * not open.
 */
#include "telemetry/LaunchSignposts.h"

#include "core/Logger.h"
#include "core/ServiceRoot.h"

namespace zelm {

namespace {
const Logger signposts("signposts");
} // namespace

LaunchSignposts &LaunchSignposts::shared()
{
    return ServiceRoot::current().instance<LaunchSignposts>([] { return std::make_unique<LaunchSignposts>(); });
}

void LaunchSignposts::install(std::unique_ptr<LaunchSignposts> early)
{
    // The factory captures `early` by reference, so the explicit move is needed to hand over
    // ownership.
    ServiceRoot::current().instance<LaunchSignposts>([&early] { return std::move(early); });
}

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
    std::lock_guard lock(m_lock);
    // An interval that has ended is refused too. measure() uses the false result to leave alone an
    // interval it did not open.
    if (m_begun.count(interval))
        return false;
    // A refusal here does not mark the interval as begun, so it can still be recorded once
    // ColdLaunch opens.
    if (interval != Interval::ColdLaunch && !m_open.count(Interval::ColdLaunch))
        return false;
    m_begun.insert(interval);
    m_open.insert(interval);
    signposts.debug(QStringLiteral("begin %1: %2").arg(QLatin1String(name(interval)), message));
    return true;
}

void LaunchSignposts::end(Interval interval, const QString &message)
{
    std::lock_guard lock(m_lock);
    const auto it = m_open.find(interval);
    // Ending an interval that was refused or has already ended does nothing. Intervals still open
    // when ColdLaunch ends stay open and can be ended later.
    if (it == m_open.end())
        return;
    m_open.erase(it);
    signposts.debug(QStringLiteral("end %1: %2").arg(QLatin1String(name(interval)), message));
}

} // namespace zelm
