/*
 * Turns the native sign-in into a web session: it waits for the web-session generation, asks for a
 * one-time token, sends it to the hand-over endpoint, filters the answer's cookies, writes them
 * into the web views' store and returns the redirect to load. The generation fixed at the start is
 * checked again between the steps, so a reset in between ends the work with Cancelled. The same
 * generation brackets the cookie writes, and that bracket must be closed on every way out. After a
 * wait, members are touched only once the life guard has shown that the service still exists.
 */
#include "auth/websession/WebAuthService.h"

#include "auth/HandoffTokenClient.h"
#include "auth/ZelmAuthProvider.h"
#include "auth/websession/SharedWebProfile.h"
#include "auth/websession/WebAuthError.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/ServiceHosts.h"
#include "core/ServiceRoot.h"
#include "core/WiringAudit.h"
#include "platform/HttpClient.h"
#include "telemetry/Analytics.h"
#include "telemetry/CrashReporter.h"

#include <QHostAddress>
#include <QNetworkCookieJar>
#include <QPointer>

#include <exception>
#include <utility>

namespace zelm::auth {

namespace {

const Logger logger("webauth");
const QString webauth = QStringLiteral("webauth");

using Level = telemetry::Analytics::LogLevel;

// Exposes Qt's check of a cookie's domain against the address that set it,
// for its effective-TLD rule: a cookie for a public suffix is refused.
class CookieDomainRules : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::validateCookie;
};

// A caller's path without its query and fragment: queries stay out of logs.
QString loggablePath(const QString &path)
{
    qsizetype end = path.size();
    // The earlier of the two marks wins, whichever it is: in "/chat#a?b" the "?" is at 7 and the
    // "#" at 5, which leaves "/chat".
    for (const QChar c : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = path.indexOf(c);
        if (at >= 0 && at < end)
            end = at;
    }
    return path.left(end);
}

// QHostAddress parses literal addresses only and looks nothing up, so a host name gives a null
// address.
bool isIpAddress(const QString &host) { return !QHostAddress(host).isNull(); }

// RFC 6265 domain-match of the web origin's host against a cookie's domain:
// the same host, or (for a host name) a subdomain of the cookie's domain.
bool hostMatchesCookieDomain(const QString &host, const QString &cookieDomain)
{
    QString domain = cookieDomain.toLower();
    // A leading dot carries no meaning for the match: ".example.com" and "example.com" are the
    // same domain here.
    if (domain.startsWith(QLatin1Char('.')))
        domain.remove(0, 1);
    const QString lowerHost = host.toLower();
    if (domain.isEmpty())
        return false;
    if (lowerHost == domain)
        return true;
    return !isIpAddress(lowerHost) && lowerHost.endsWith(QLatin1Char('.') + domain);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const QString scheme = a.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort) == b.port(defaultPort);
}

// The hand-over query: exactly "token" then "redirect". Everything but
// unreserved characters (and "/" in the path) is escaped, "+" included,
// so the server cannot read a "+" in the path as a space.
QString handoffQuery(const QString &token, const QString &path)
{
    // A path of "/a?b=1+2" becomes "/a%3Fb%3D1%2B2", so its own "?", "=" and "&" cannot add
    // parameters to the hand-over query.
    return QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(token)) +
           QStringLiteral("&redirect=") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

// Wraps a plain call as the task the token client expects. The pointer is a parameter and so is
// kept in the coroutine's frame; a coroutine lambda would read its captures from the lambda
// object, which may be gone by then.
QCoro::Task<void> invalidateCachedToken(ZelmAuthProvider *provider)
{
    provider->invalidateCachedToken();
    co_return;
}

} // namespace

WebAuthService::Dependencies WebAuthService::Dependencies::live()
{
    // Both are created before the service that uses them and so outlive it.
    HandoffTokenClient &tokens = liveTokenClient();
    SharedWebProfile &profile = SharedWebProfile::shared();
    Scheduler &scheduler = Scheduler::system();
    Dependencies deps;
    // These lambdas are not coroutines themselves: they pass on the task of the method called, so
    // nothing refers to their captures once they have returned. `handoff` stays empty, which makes
    // the service send the request itself.
    deps.requestToken = [&tokens](QString sourceApp) { return tokens.requestToken(std::move(sourceApp)); };
    deps.setCookie = [&profile, &scheduler](QNetworkCookie cookie) {
        return profile.writeCookie(std::move(cookie), scheduler);
    };
    deps.removeCookie = [&profile, &scheduler](QNetworkCookie cookie) {
        return profile.removeCookie(std::move(cookie), scheduler);
    };
    WiringAudit::shared().note(deps.missing());
    return deps;
}

HandoffTokenClient &WebAuthService::liveTokenClient()
{
    return ServiceRoot::current().instance<HandoffTokenClient>([] {
        // Fetched before the client is made, because the client's callbacks keep a reference to
        // the provider for as long as the client lives.
        ZelmAuthProvider &provider = ZelmAuthProvider::root();
        platform::HttpClient &http = platform::HttpClient::shared();
        return std::make_unique<HandoffTokenClient>(
            ServiceHosts::build().deploymentUrl, [&provider] { return provider.currentAuthToken(); },
            [&provider] { return invalidateCachedToken(&provider); }, http);
    });
}

// The generation is the shared one, so a single reset stops the work of every instance.
WebAuthService::WebAuthService(QString baseURL, Dependencies dependencies, platform::HttpClient &http)
    : m_baseURL(std::move(baseURL)),
      m_deps(std::move(dependencies)),
      m_http(http),
      m_generation(WebSessionGeneration::shared()),
      m_analytics(telemetry::Analytics::shared()),
      m_crashReporter(telemetry::CrashReporter::shared())
{
}

std::unique_ptr<WebAuthService> WebAuthService::live()
{
    Dependencies deps = Dependencies::live();
    return std::make_unique<WebAuthService>(ServiceHosts::build().webOrigin.toString(), std::move(deps),
                                            platform::HttpClient::shared());
}

QCoro::Task<QString> WebAuthService::requestHandoffToken()
{
    auto life = m_guard.life();
    logger.notice(QStringLiteral("Requesting handoff token from Convex over HTTP"));
    m_analytics.log(QStringLiteral("Handoff token request started"), Level::Info, webauth,
                    {{QStringLiteral("transport"), QStringLiteral("http")}});
    auto asked = m_deps.requestToken(QString::fromLatin1(sourceApp));
    QString token = co_await std::move(asked);
    // Logging below uses members, so the guard comes first. The logs say that a token came, not
    // what it is.
    life.check();
    logger.notice(QStringLiteral("Handoff token received"));
    m_analytics.log(QStringLiteral("Handoff token received"), Level::Info, webauth,
                    {{QStringLiteral("transport"), QStringLiteral("http")}});
    co_return token;
}

QCoro::Task<QUrl> WebAuthService::getAuthenticatedURL(QString path,
                                                      std::optional<WebSessionGeneration::Value> expectedGeneration,
                                                      CancellationToken cancel)
{
    auto life = m_guard.life();
    // Fixed before the first wait; read any later, it could already be that of a new session, and
    // a reset during the wait would go unnoticed.
    const WebSessionGeneration::Value generation = expectedGeneration.value_or(m_generation.current());
    auto ready = m_generation.ready(generation, cancel);
    co_await std::move(ready);
    life.check();

    const QString shownPath = loggablePath(path);
    logger.notice(QStringLiteral("getAuthenticatedURL started (path: %1)").arg(shownPath));
    m_analytics.log(QStringLiteral("getAuthenticatedURL started"), Level::Info, webauth, {{QStringLiteral("path"), shownPath}});

    auto requested = requestHandoffToken();
    const QString token = co_await std::move(requested);
    life.check();
    // A token requested for a session that has since been reset is not sent.
    m_generation.check(generation, cancel);

    // Only an origin the token may travel to: https, or http to this machine.
    const QUrl base(m_baseURL, QUrl::StrictMode);
    if (!base.isValid() || base.isRelative() || base.host().isEmpty() || !platform::HttpClient::maySendCredentials(base)) {
        logger.error(QStringLiteral("Invalid baseURL: %1").arg(m_baseURL));
        throw WebAuthError::invalidURL();
    }
    QUrl handoffUrl = base;
    handoffUrl.setPath(QString::fromLatin1(handoffPath));
    handoffUrl.setQuery(handoffQuery(token, path), QUrl::StrictMode);
    handoffUrl.setFragment(QString());
    if (!handoffUrl.isValid()) {
        logger.error(QStringLiteral("Failed to construct handoff URL"));
        throw WebAuthError::invalidURL();
    }

    // Only the path is logged, since the query holds the token.
    logger.notice(QStringLiteral("Performing handoff request to %1").arg(handoffUrl.path()));
    HandoffAnswer answer;
    if (m_deps.handoff) {
        // An injected request is given no cancellation token, so a cancellation during it shows
        // only at the check after the wait.
        auto handedOver = m_deps.handoff(handoffUrl);
        answer = co_await std::move(handedOver);
    } else {
        auto handedOver = performHandoff(handoffUrl, cancel);
        answer = co_await std::move(handedOver);
    }
    life.check();
    m_generation.check(generation, cancel);

    if (answer.redirect.isEmpty() || !answer.redirect.isValid()) {
        logger.error(QStringLiteral("Handoff answer has no usable redirect"));
        throw WebAuthError::handoffFailed();
    }
    // Leaves an absolute address as it is. An injected request may answer with a relative one,
    // such as "/home", which gets the endpoint's scheme and host here.
    const QUrl redirect = handoffUrl.resolved(answer.redirect);

    // Only cookies for the web application's own host go into the web views'
    // store; another site's cookie there would be a cookie injection.
    const CookieDomainRules rules;
    QList<QNetworkCookie> cookies;
    for (QNetworkCookie cookie : std::as_const(answer.cookies)) {
        // Must come before the domain check: a cookie sent without a domain gets the endpoint's
        // host here, while an empty domain would be refused below. A missing path becomes the
        // endpoint's directory, "/api/auth/zelm/".
        cookie.normalize(handoffUrl);
        // Both tests are needed: a cookie for "com" passes the first on the host
        // "app.example.com", and Qt's rule for public suffixes refuses it. A refused cookie is
        // left out without failing the hand-over, as long as another one remains.
        if (!hostMatchesCookieDomain(base.host(), cookie.domain()) || !rules.validateCookie(cookie, handoffUrl)) {
            logger.warning(QStringLiteral("Handoff cookie refused — domain %1 is not the web application's (cookie: %2)")
                               .arg(cookie.domain(), QString::fromLatin1(cookie.name())));
            continue;
        }
        cookies.append(cookie);
    }
    const QString redirectPath = redirect.path();
    logger.notice(QStringLiteral("Handoff complete — %1 cookies, redirect: %2").arg(cookies.size()).arg(redirectPath));

    // A redirect elsewhere is never loaded into the signed-in web views.
    const bool foreign = !sameOrigin(redirect, base);
    if (foreign)
        logger.error(QStringLiteral("Handoff redirect to another origin refused (host: %1)").arg(redirect.host()));
    // Three answers count as no session: a foreign address, no cookie left after the filter, and a
    // way back to the sign-in page, even if cookies came with it. Nothing has been written to the
    // store yet, so there is nothing to undo.
    if (foreign || cookies.isEmpty() || redirectPath.startsWith(QLatin1String("/sign-in"))) {
        rejectHandoff(int(cookies.size()), redirectPath);
        throw WebAuthError::handoffFailed();
    }

    cancel.throwIfCancelled();
    logger.notice(QStringLiteral("Injecting %1 cookies into WKHTTPCookieStore").arg(cookies.size()));
    auto injection = injectCookies(cookies, generation, cancel);
    const bool injected = co_await std::move(injection);
    life.check();
    // `injectCookies` reports a cancellation or a reset as false; callers get both as the same
    // exception that the checks throw.
    if (!injected) {
        logger.notice(QStringLiteral("getAuthenticatedURL aborted — canceled or web session generation changed"));
        throw Cancelled();
    }
    m_generation.check(generation, cancel);
    logger.notice(QStringLiteral("Cookie injection complete"));
    m_analytics.log(QStringLiteral("getAuthenticatedURL complete"), Level::Info, webauth,
                    {{QStringLiteral("redirect_path"), redirectPath},
                     {QStringLiteral("cookie_count"), QString::number(cookies.size())}});
    co_return redirect;
}

// Only reports the rejection; the caller throws. The count is that of the cookies left after the
// domain filter, and the path comes without the redirect's query.
void WebAuthService::rejectHandoff(int cookieCount, const QString &redirectPath)
{
    logger.error(QStringLiteral("Handoff rejected — %1 cookies, redirect: %2").arg(cookieCount).arg(redirectPath));
    m_analytics.log(QStringLiteral("Handoff rejected"), Level::Error, webauth,
                    {{QStringLiteral("cookie_count"), QString::number(cookieCount)},
                     {QStringLiteral("redirect_path"), redirectPath}});
    m_crashReporter.captureMessage(QStringLiteral("Web handoff rejected"), {{QStringLiteral("subsystem"), webauth}},
                                   {{QStringLiteral("redirect_path"), redirectPath},
                                    {QStringLiteral("cookie_count"), cookieCount}});
}

QCoro::Task<WebAuthService::HandoffAnswer> WebAuthService::performHandoff(QUrl url, CancellationToken cancel)
{
    auto life = m_guard.life();
    platform::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeout = handoffTimeout;

    logger.notice(QStringLiteral("Sending handoff HTTP request"));
    // Either the caller's cancellation or the end of this service stops the request. The link is a
    // local of the coroutine, so it stays alive through the wait.
    const LinkedCancellation linked(cancel, life.token());
    auto sent = m_http.send(std::move(request), linked.token());
    const platform::HttpResponse response = co_await std::move(sent);
    life.check();
    logger.notice(QStringLiteral("Handoff HTTP response: %1").arg(response.status));

    HandoffAnswer answer;
    // Qt joins repeated Set-Cookie headers with newlines; parseCookies reads
    // both forms.
    for (const auto &[name, value] : response.headers) {
        if (name.compare("set-cookie", Qt::CaseInsensitive) == 0)
            answer.cookies.append(QNetworkCookie::parseCookies(value));
    }
    // The Location decides whether the exchange worked; the status is merely logged. An answer
    // without a usable Location fails whatever its status.
    const std::optional<QByteArray> location = response.header("location");
    const QByteArray target = location ? location->trimmed() : QByteArray();
    const QUrl relative(QString::fromUtf8(target));
    if (target.isEmpty() || !relative.isValid()) {
        logger.error(QStringLiteral("Handoff missing redirect Location header (status: %1)").arg(response.status));
        throw WebAuthError::handoffFailed();
    }
    answer.redirect = url.resolved(relative);
    co_return answer;
}

// Writes the cookies one after another inside a begin/end bracket on the generation. Once the
// bracket is open, exceptions from the writes are held back until it is closed, and cookies
// written for a session that was reset are taken out again before that.
QCoro::Task<bool> WebAuthService::injectCookies(QList<QNetworkCookie> cookies, WebSessionGeneration::Value expected,
                                                CancellationToken cancel)
{
    auto life = m_guard.life();
    // The generation is process-wide and may outlive this service; the
    // bracket must be closed even when the service went meanwhile.
    const QPointer<WebSessionGeneration> generation = &m_generation;
    bool ready = true;
    try {
        auto onMain = m_generation.ready(expected, cancel);
        co_await std::move(onMain);
    } catch (const Cancelled &) {
        // Noted rather than returned at once, so that a vanished service ends in the guard's
        // exception and not in a false result.
        ready = false;
    }
    life.check();
    if (!ready)
        co_return false;
    try {
        // Returning false up to here needs no `endCookieWrite`, as the bracket has not been
        // opened.
        m_generation.beginCookieWrite(expected, cancel);
    } catch (const Cancelled &) {
        co_return false;
    }

    QList<QNetworkCookie> written;
    bool interrupted = false;
    // Kept for later because C++ allows no co_await inside a catch handler, and the removals below
    // have to wait.
    std::exception_ptr failure;
    try {
        for (const QNetworkCookie &cookie : std::as_const(cookies)) {
            // Checked before each write, so a reset stops the remaining ones. If the second of
            // three writes still completes after a reset, this throws before the third and
            // `written` holds two cookies to remove.
            m_generation.check(expected, cancel);
            auto write = m_deps.setCookie(cookie);
            co_await std::move(write);
            if (!life)
                break;
            written.append(cookie);
        }
        // Catches a reset or cancellation that came during the last write, which no further turn
        // of the loop would notice.
        if (life)
            m_generation.check(expected, cancel);
    } catch (const Cancelled &) {
        interrupted = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life) {
        // The local pointer is used because `m_generation` belongs to a service that no longer
        // exists.
        if (generation)
            generation->endCookieWrite();
        throw Cancelled();
    }

    // Cookies of a web session that was reset meanwhile must not outlive it
    // (an old account's session after sign-out).
    const bool sessionReset = m_generation.current() != expected;
    if (sessionReset && m_deps.removeCookie && !written.isEmpty()) {
        logger.notice(QStringLiteral("Removing %1 cookies written for a web session that was reset").arg(written.size()));
        for (const QNetworkCookie &cookie : std::as_const(written)) {
            try {
                auto removal = m_deps.removeCookie(cookie);
                co_await std::move(removal);
            } catch (...) {
                // One failed removal must not keep the others from being tried, nor skip the
                // closing of the bracket.
                logEscapedException(logger, "removing a cookie of a reset web session", std::current_exception());
            }
            if (!life)
                break;
        }
    }
    // Comes before the guard's check, which throws if the service went during a removal and would
    // leave the bracket open.
    if (generation)
        generation->endCookieWrite();
    life.check();
    // A reset outranks a store failure: an error during the writes of an ended session is reported
    // as an abort, not as a broken store.
    if (sessionReset)
        co_return false;
    if (failure)
        std::rethrow_exception(failure);
    co_return !interrupted;
}

} // namespace zelm::auth
