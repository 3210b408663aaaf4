/*
 * Decides how the application reports crashes and errors. start() puts a LocalCrashReporter behind
 * the shared CrashReporter, configures it with the storage folder, the tags and filterNoise as its
 * hook, and then connects the HTTP client's failed requests to it. Each failed request becomes an
 * event through failedRequestEvent and comes back to filterNoise before it is kept, where noise is
 * dropped. The reporter is configured before its full tags are set, because configuring replaces
 * all its options.
 */
#include "telemetry/crash/CrashReporterConfig.h"

#include "core/Logger.h"
#include "core/ServiceRoot.h"
#include "telemetry/Analytics.h"
#include "telemetry/crash/CrashStorage.h"
#include "telemetry/crash/LocalCrashReporter.h"

#include <QSysInfo>

#include <memory>

#ifndef ZELM_APP_VERSION
#define ZELM_APP_VERSION ""
#endif
#ifndef ZELM_BUILD_NUMBER
#define ZELM_BUILD_NUMBER ""
#endif
#ifndef ZELM_CRASH_REPORTING
#define ZELM_CRASH_REPORTING 1
#endif

namespace zelm::telemetry {

namespace {

const Logger logger("crash-reporter");

// Blank text becomes "unknown", so a tag is present in every report even when the build gave no
// value.
QString orUnknown(const char *value)
{
    const QString text = QString::fromUtf8(value).trimmed();
    return text.isEmpty() ? QStringLiteral("unknown") : text;
}

QString operatingSystemVersion()
{
    const QString pretty = QSysInfo::prettyProductName();
    return pretty.isEmpty() ? QSysInfo::productVersion() : pretty;
}

} // namespace

// filterNoise drops a whole event when one of its network errors carries a code from this set, so
// adding a code here silences those reports.
QSet<std::int64_t> CrashReporterConfig::transientNetworkErrorCodes()
{
    // Chromium net error codes (net/base/net_error_list.h).
    return {
        -3,   // ERR_ABORTED: cancelled
        -7,   // ERR_TIMED_OUT
        -118, // ERR_CONNECTION_TIMED_OUT
        -105, // ERR_NAME_NOT_RESOLVED: host not found
        -137, // ERR_NAME_RESOLUTION_FAILED
        -102, // ERR_CONNECTION_REFUSED: cannot connect
        -104, // ERR_CONNECTION_FAILED
        -109, // ERR_ADDRESS_UNREACHABLE
        -100, // ERR_CONNECTION_CLOSED: connection lost
        -101, // ERR_CONNECTION_RESET
        -103, // ERR_CONNECTION_ABORTED
        -21,  // ERR_NETWORK_CHANGED
        -106, // ERR_INTERNET_DISCONNECTED: offline
        -107, // ERR_SSL_PROTOCOL_ERROR: secure connection failed
    };
}

// Takes what follows the last marker, trims blanks and accepts only an optional sign and ASCII
// digits. "Code: -105" gives -105, while "Code: -105)" gives nothing because of the bracket.
// Without a marker the whole text must be the number.
std::optional<std::int64_t> CrashReporterConfig::networkErrorCode(const QString &text)
{
    const QString marker = QStringLiteral("Code: ");
    const qsizetype at = text.lastIndexOf(marker);
    QString piece = at < 0 ? text : text.mid(at + marker.size());
    // Spaces and tabs only: a line break around the number means no code.
    qsizetype begin = 0;
    qsizetype end = piece.size();
    // isSpace() also accepts line breaks, so each kind of break is ruled out by hand.
    const auto isBlank = [](QChar c) { return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r')
                                              && c != QChar(0x2028) && c != QChar(0x2029) && c != QChar(0x0B)
                                              && c != QChar(0x0C) && c != QChar(0x85); };
    while (begin < end && isBlank(piece.at(begin)))
        ++begin;
    while (end > begin && isBlank(piece.at(end - 1)))
        --end;
    piece = piece.mid(begin, end - begin);
    if (piece.isEmpty())
        return std::nullopt;
    // Index of the first digit: 1 after a sign, otherwise 0. A sign with nothing after it is
    // rejected below.
    qsizetype digits = 0;
    if (piece.at(0) == QLatin1Char('+') || piece.at(0) == QLatin1Char('-'))
        digits = 1;
    if (digits == piece.size())
        return std::nullopt;
    // Checks the characters before converting, so blanks inside the number or digits of other
    // scripts do not count as a code.
    for (qsizetype i = digits; i < piece.size(); ++i) {
        if (piece.at(i) < QLatin1Char('0') || piece.at(i) > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong value = piece.toLongLong(&ok);
    // With the form already checked, this catches a number too large for 64 bits.
    if (!ok)
        return std::nullopt;
    return std::int64_t(value);
}

// An empty optional is the answer that drops a report, so an event already dropped is passed on as
// it is.
std::optional<CrashEvent> CrashReporterConfig::filterNoise(std::optional<CrashEvent> event)
{
    if (!event)
        return event;
    // Matches the path anywhere in the address. Without this, a failing analytics endpoint would
    // add a report for each of its failed requests.
    if (event->request && event->request->url.contains(QStringLiteral("/native/analytics")))
        return std::nullopt;
    for (const CapturedException &exception : event->exceptions) {
        if (exception.type != QLatin1String(CapturedException::networkErrorType))
            continue;
        const std::optional<std::int64_t> code = networkErrorCode(exception.value);
        // A network error without a readable code does not count as transient; the other
        // exceptions are still looked at, and one transient code among them drops the event.
        if (!code)
            continue;
        if (transientNetworkErrorCodes().contains(*code))
            return std::nullopt;
    }
    return event;
}

// Puts the same text in the message and in the exception: status 503 gives "HTTP Client Error with
// status code: 503". The status is also kept as a number in the extras, and no headers are copied.
CrashEvent CrashReporterConfig::failedRequestEvent(const platform::FailedHttpRequest &request)
{
    const QString text = QStringLiteral("HTTP Client Error with status code: %1").arg(request.status);
    CrashEvent event;
    event.kind = CrashEvent::Kind::Error;
    event.message = text;
    event.tags = {{QStringLiteral("subsystem"), QStringLiteral("http")}};
    event.extras.insert(QStringLiteral("status_code"), request.status);
    CapturedRequest captured;
    captured.method = QString::fromLatin1(request.method);
    // The query, fragment and user info are removed here, before the event reaches a reporter, so
    // this holds for reporters that strip nothing themselves.
    captured.url = request.url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    event.request = captured;
    event.exceptions = {{QStringLiteral("HTTPClientError"), text}};
    return event;
}

void CrashReporterConfig::captureFailedRequests(platform::HttpClient &http, CrashReporter &reporter)
{
    // The observer holds a plain reference, so the reporter must outlive the client's use of it.
    http.setFailedRequestObserver(
        [&reporter](const platform::FailedHttpRequest &request) { reporter.captureEvent(failedRequestEvent(request)); });
}

CrashReporter::Tags CrashReporterConfig::scopeTags()
{
    return {{QStringLiteral("platform"), Analytics::platform()},
            {QStringLiteral("app_version"), orUnknown(ZELM_APP_VERSION)},
            {QStringLiteral("build_number"), orUnknown(ZELM_BUILD_NUMBER)},
            {QStringLiteral("os_version"), operatingSystemVersion()}};
}

void CrashReporterConfig::start()
{
    // A setting of 0 leaves everything untouched: no reporter is put in place, no signal is caught
    // and no request is observed.
    if (!ZELM_CRASH_REPORTING)
        return;
    // Requests are observed only after a successful set-up, so a reporter of another kind does not
    // start receiving them.
    if (start(crashReportsDirectory(), true))
        captureFailedRequests(platform::HttpClient::shared(), CrashReporter::shared());
}

bool CrashReporterConfig::start(const QString &storageDirectory, bool handleCrashes)
{
    CrashReporter &shared = ServiceRoot::current().instance<CrashReporter>([] { return std::make_unique<LocalCrashReporter>(); });
    // The cast tells whether the shared reporter is the local kind, the only one that can be
    // configured here; with another one nothing is changed.
    auto *local = dynamic_cast<LocalCrashReporter *>(&shared);
    if (!local) {
        logger.notice(QStringLiteral("Another crash reporter is in place; reports are not kept"));
        return false;
    }
    CrashReporterOptions options;
    options.storageDirectory = storageDirectory;
    options.environment = QStringLiteral("production");
    options.beforeSend = &CrashReporterConfig::filterNoise;
    options.handleCrashes = handleCrashes;
    // Gives the crash header its platform from the moment the handler is installed, before the
    // full tags follow.
    options.scopeTags = {{QStringLiteral("platform"), Analytics::platform()}};
    const bool configured = local->configure(std::move(options));
    // Has to come after configure(), which would overwrite tags set earlier. It also rebuilds the
    // header held by the crash handler.
    local->setScopeTags(scopeTags());
    return configured;
}

} // namespace zelm::telemetry
