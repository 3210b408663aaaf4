/*
 * Reduces a Qt WebEngine load report to one outcome, the Chromium code and a text. fromLoadingInfo
 * passes status, domain and code through outcomeOf, where the first match wins: cancellation, then
 * the policy codes, then the error domain. replaced() builds the same kind of value when there is
 * no engine report to read. Nothing is kept between calls.
 */
#include "webview/tab/NavigationError.h"

#include <algorithm>
#include <array>

namespace zelm::webview {

namespace {

// Chromium net error codes (net/base/net_error_list.h) this mapping names.
constexpr int errAborted = -3;
constexpr int errTimedOut = -7;
constexpr int errNetworkChanged = -21;
constexpr std::array<int, 6> blockedByPolicyCodes{
    -20, // ERR_BLOCKED_BY_CLIENT (our interceptor)
    -22, // ERR_BLOCKED_BY_ADMINISTRATOR
    -27, // ERR_BLOCKED_BY_RESPONSE
    -29, // ERR_CLEARTEXT_NOT_PERMITTED
    -30, // ERR_BLOCKED_BY_CSP
    -32, // ERR_BLOCKED_BY_ORB
};

} // namespace

NavigationError::Outcome NavigationError::outcomeOf(QWebEngineLoadingInfo::LoadStatus status,
                                                    QWebEngineLoadingInfo::ErrorDomain domain, int code)
{
    // Either sign is enough: a stopped load may carry no error code, and code -3 counts whatever
    // the status says.
    if (status == QWebEngineLoadingInfo::LoadStoppedStatus || code == errAborted)
        return Outcome::cancelled;
    // Has to come before the switch: -20 under InternalErrorDomain would otherwise end as failed,
    // and under ConnectionErrorDomain as networkFailure.
    if (std::find(blockedByPolicyCodes.begin(), blockedByPolicyCodes.end(), code) != blockedByPolicyCodes.end())
        return Outcome::blockedByPolicy;
    switch (domain) {
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
    case QWebEngineLoadingInfo::DnsErrorDomain:
        return Outcome::networkFailure;
    case QWebEngineLoadingInfo::CertificateErrorDomain:
        return Outcome::certificateError;
    case QWebEngineLoadingInfo::HttpErrorDomain:
        return Outcome::invalidResponse;
    case QWebEngineLoadingInfo::InternalErrorDomain:
        // These two are network trouble even though the domain does not say so: -7 here gives
        // "networkFailure/-7" in summary(), while a code such as -2 stays failed.
        if (code == errTimedOut || code == errNetworkChanged)
            return Outcome::networkFailure;
        return Outcome::failed;
    default:
        return Outcome::failed;
    }
}

NavigationError NavigationError::fromLoadingInfo(const QWebEngineLoadingInfo &info)
{
    NavigationError error;
    error.code = info.errorCode();
    error.outcome = outcomeOf(info.status(), info.errorDomain(), error.code);
    error.description = info.errorString();
    // An empty text is filled in for cancellations alone, with the same word replaced() uses;
    // other outcomes may keep an empty description.
    if (error.description.isEmpty() && error.outcome == Outcome::cancelled)
        error.description = QStringLiteral("cancelled");
    return error;
}

NavigationError NavigationError::replaced()
{
    return {Outcome::cancelled, errAborted, QStringLiteral("cancelled")};
}

QString NavigationError::outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::cancelled:
        return QStringLiteral("cancelled");
    case Outcome::blockedByPolicy:
        return QStringLiteral("blockedByPolicy");
    case Outcome::networkFailure:
        return QStringLiteral("networkFailure");
    case Outcome::certificateError:
        return QStringLiteral("certificateError");
    case Outcome::invalidResponse:
        return QStringLiteral("invalidResponse");
    // Leaves the switch for the shared return, which also names a value outside the enumerators.
    case Outcome::failed:
        break;
    }
    return QStringLiteral("failed");
}

QString NavigationError::summary() const
{
    return outcomeName(outcome) + QLatin1Char('/') + QString::number(code);
}

} // namespace zelm::webview
