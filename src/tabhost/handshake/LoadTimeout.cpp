/*
 * Turns the exceptions of a load attempt into what the handshake and navigation code need: a text
 * to show or log, and a yes or no on whether it was a time-out. Both functions rethrow the stored
 * exception and sort it by type.
 */
#include "tabhost/handshake/LoadTimeout.h"

#include "auth/HandoffTokenClient.h"
#include "auth/websession/WebAuthError.h"
#include "core/HttpTransportError.h"

#include <cmath>

namespace zelm::tabhost {

namespace {
// QNetworkReply::TimeoutError
constexpr int networkTimeoutCode = 4;
}

// description() reads m_seconds, so that field must stay declared before m_what.
TimeoutError::TimeoutError(double seconds)
    : m_seconds(seconds)
    , m_what(description().toStdString())
{
}

QString TimeoutError::description() const
{
    // Seconds are cut, not rounded: 2.9 shows as 2.
    return QStringLiteral("Loading timed out after %1 seconds. Please check your network connection and try again.")
        .arg(static_cast<long long>(std::trunc(m_seconds)));
}

QString localizedDescription(std::exception_ptr error)
{
    // Rethrowing a null exception_ptr is undefined, hence the early return.
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &timeout) {
        return timeout.description();
    } catch (const auth::WebAuthError &web) {
        return web.description();
    } catch (const auth::HandoffTokenError &handoff) {
        return handoff.description();
    } catch (const Cancelled &) {
        return QStringLiteral("The operation was cancelled.");
    } catch (const std::exception &other) {
        // Must follow the specific handlers, or it would catch TimeoutError first.
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

bool isTimeoutError(std::exception_ptr error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return true;
    } catch (const HttpTransportError &transport) {
        return transport.isTimeout() || transport.code() == networkTimeoutCode;
    } catch (...) {
        return false;
    }
}

} // namespace zelm::tabhost
