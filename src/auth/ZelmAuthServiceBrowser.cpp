// The browser sign-in: the sign-in page in the default browser, and the
// "zelm-assistant:" address that brings the session back.
#include "auth/ZelmAuthService.h"

#include "auth/KeyringUnavailableError.h"
#include "auth/ZelmAuthError.h"
#include "platform/Keychain.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/MainThreadHop.h"
#include "core/OneShot.h"
#include "core/Safely.h"
#include "core/Worker.h"
#include "platform/BrowserOpener.h"
#include "telemetry/Analytics.h"
#include "telemetry/CrashReporter.h"

#include <QUrlQuery>
#include <QUuid>

namespace zelm::auth {

namespace {

const Logger logger("ZelmAuthServiceBrowser");

struct QueryItem {
    QString name;
    std::optional<QString> value; // none for an item without "="
};

// The query items as the address carries them: percent-decoded, with "+"
// left as it is, and an item without "=" kept apart from one with an empty
// value. None when the address has no query at all.
std::optional<QList<QueryItem>> queryItems(const QUrl &url)
{
    if (!url.isValid() || !url.hasQuery())
        return std::nullopt;
    QList<QueryItem> items;
    const QString query = url.query(QUrl::FullyEncoded);
    if (query.isEmpty())
        return items;
    const auto decode = [](const QString &part) { return QUrl::fromPercentEncoding(part.toUtf8()); };
    for (const QString &part : query.split(QLatin1Char('&'))) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        if (equals < 0)
            items.append({decode(part), std::nullopt});
        else
            items.append({decode(part.left(equals)), decode(part.mid(equals + 1))});
    }
    return items;
}

const QueryItem *firstItem(const QList<QueryItem> &items, QLatin1String name)
{
    for (const QueryItem &item : items) {
        if (item.name == name)
            return &item;
    }
    return nullptr;
}

void addBreadcrumb(ZelmAuthServiceContext::Dependencies const &deps, telemetry::Breadcrumb::Level level,
                   const QString &message)
{
    if (!deps.crashReporter)
        return;
    telemetry::Breadcrumb crumb;
    crumb.level = level;
    crumb.category = QStringLiteral("auth");
    crumb.message = message;
    callSafely(logger, "Adding a sign-in breadcrumb", [&] { deps.crashReporter->addBreadcrumb(crumb); });
}

} // namespace

// One waiting sign-in. Whoever ends it first (the matching callback, a
// cancellation, the context going away) takes it out of the context, so it
// ends once; the coroutine resumes from the event loop (OneShot), never
// inside the call that ended it.
struct ZelmAuthServiceContext::BrowserWait {
    OneShot<QUrl> callback;
};

std::shared_ptr<ZelmAuthServiceContext::BrowserWait> ZelmAuthServiceContext::startBrowserWait(QString state, QUrl page)
{
    auto wait = std::make_shared<BrowserWait>();
    // A sign-in that still waits gives way to this one.
    cancelPendingBrowserWait();
    m_pendingBrowserWait = wait;
    m_pendingAuthAttemptState = std::move(state);

    addBreadcrumb(m_deps, telemetry::Breadcrumb::Level::Info, QStringLiteral("Opened OAuth login in default browser"));
    callSafely(logger, "Recording the browser sign-in",
               [] { telemetry::Analytics::shared().track(QStringLiteral("auth_browser_login")); });

    bool opened = false;
    std::weak_ptr<BrowserWait> weakWait = wait;
    auto failedLater = [owner = this, alive = m_guard.life(), weakWait, page] {
        const std::shared_ptr<BrowserWait> waiting = weakWait.lock();
        if (!alive || !waiting || waiting->callback.isSettled() || owner->m_pendingBrowserWait != waiting)
            return;
        logger.warning(QStringLiteral("The browser could not open the sign-in page"));
        owner->browserFailed(waiting, page);
    };
    callSafely(logger, "Opening the sign-in page",
               [&] { opened = m_deps.browser && m_deps.browser->openReportingFailure(page, failedLater); });
    // The callback may already have come while the browser was starting.
    if (opened || wait->callback.isSettled())
        return wait;

    logger.warning(QStringLiteral("Could not open the sign-in page in the default browser"));
    // Someone shows the page to open by hand: the sign-in keeps waiting.
    if (m_browserFailureListener) {
        browserFailed(wait, page);
        return wait;
    }
    if (m_pendingBrowserWait == wait) {
        m_pendingBrowserWait.reset();
        m_pendingAuthAttemptState.reset();
    }
    wait->callback.fail(std::make_exception_ptr(BrowserLaunchError()));
    return wait;
}

void ZelmAuthServiceContext::browserFailed(const std::shared_ptr<BrowserWait> &wait, const QUrl &page)
{
    if (m_browserFailureListener) {
        // The listener may start another sign-in: it gets a copy.
        const BrowserFailureListener listener = m_browserFailureListener;
        callSafely(logger, "Reporting the unopened sign-in page", [&] { listener(page); });
        return;
    }
    // Nobody can show the page: the sign-in ends with the browser's failure.
    if (m_pendingBrowserWait == wait) {
        m_pendingBrowserWait.reset();
        m_pendingAuthAttemptState.reset();
    }
    wait->callback.fail(std::make_exception_ptr(BrowserLaunchError()));
}

void ZelmAuthService::setBrowserFailureListener(BrowserFailureListener listener)
{
    m_context->m_browserFailureListener = std::move(listener);
}

ZelmAuthServiceContext::~ZelmAuthServiceContext()
{
    // A sign-in still waiting ends as cancelled rather than never.
    cancelPendingBrowserWait();
}

void ZelmAuthService::setPreferredAuthMethodOnce(ZelmAuthMethod method)
{
    m_context->m_preferredAuthMethodOnce = method;
}

QCoro::Task<ZelmSession> ZelmAuthService::login()
{
    // `this` may be a temporary: only the context is used from here on.
    ZelmAuthServiceContext *context = m_context;
    const TaskLife life = context->m_guard.life();
    const MainThreadHop hop;
    co_await hop;
    life.check();
    const ZelmAuthMethod method = context->m_preferredAuthMethodOnce;
    context->m_preferredAuthMethodOnce = ZelmAuthMethod::Google;

    QString origin = context->m_deps.webOrigin.toString(QUrl::FullyEncoded);
    while (origin.endsWith(QLatin1Char('/')))
        origin.chop(1);
    const QUrl loginUrl(origin + QStringLiteral("/api/auth/zelm/") + loginPath(method) +
                        QStringLiteral("?platform=desktop"));

    // A session the keyring cannot keep is lost at the end of the sign-in:
    // find out before the user goes to the browser.
    std::shared_ptr<platform::Keychain> keychain = context->m_deps.keychain;
    auto checkKeyring = [keychain] {
        if (!keychain)
            throw KeyringUnavailableError(KeyringUnavailableError::Reason::NoKeyring);
        try {
            keychain->checkWritable();
        } catch (const platform::KeychainError &e) {
            logger.warning(QStringLiteral("The keyring cannot keep a session (status %1)").arg(e.status()));
            throw KeyringUnavailableError::from(e);
        }
    };
    auto checking = onWorker(std::move(checkKeyring));
    co_await checking;
    life.check();
    ZelmSession session = co_await loginViaBrowser(context, loginUrl);
    co_return session;
}

QCoro::Task<ZelmSession> ZelmAuthService::loginViaBrowser(ZelmAuthServiceContext *context, QUrl loginUrl)
{
    const TaskLife life = context->m_guard.life();
    // QUuid draws on QRandomGenerator::system(), the kernel's CSPRNG.
    const QString state = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    QUrl page = loginUrl;
    if (loginUrl.isValid()) {
        QUrlQuery query(loginUrl);
        query.addQueryItem(QStringLiteral("native_state"), state);
        QUrl withState = loginUrl;
        withState.setQuery(query);
        if (withState.isValid())
            page = withState;
    }

    const std::shared_ptr<ZelmAuthServiceContext::BrowserWait> wait = context->startBrowserWait(state, page);
    auto called = wait->callback.wait();
    const QUrl callback = co_await called;
    life.check();

    const ZelmSession session = parseCallbackSession(callback);
    // The keychain may block on its daemon: a worker stores the session.
    auto store = [context, session] { ZelmAuthService(*context, Startup::Skip).saveSession(session); };
    auto storing = onWorker(std::move(store));
    co_await storing;
    life.check();
    co_return session;
}

void ZelmAuthService::cancelPendingBrowserLogin() { m_context->cancelPendingBrowserWait(); }

void ZelmAuthServiceContext::cancelPendingBrowserWait()
{
    std::shared_ptr<BrowserWait> wait = std::move(m_pendingBrowserWait);
    m_pendingBrowserWait.reset();
    m_pendingAuthAttemptState.reset();
    if (wait)
        wait->callback.fail(std::make_exception_ptr(ZelmAuthError::noCallback()));
}

bool ZelmAuthService::handleOAuthCallback(const QUrl &url)
{
    ZelmAuthServiceContext &context = *m_context;
    if (!context.m_pendingBrowserWait)
        return false;

    const std::optional<QList<QueryItem>> items = queryItems(url);
    const QueryItem *stateItem = items ? firstItem(*items, QLatin1String("state")) : nullptr;
    const bool hasState = stateItem && stateItem->value;
    if (hasState && context.m_pendingAuthAttemptState && *stateItem->value == *context.m_pendingAuthAttemptState) {
        std::shared_ptr<ZelmAuthServiceContext::BrowserWait> wait = std::move(context.m_pendingBrowserWait);
        context.m_pendingBrowserWait.reset();
        context.m_pendingAuthAttemptState.reset();
        wait->callback.set(url);
        return true;
    }

    appLog(QStringLiteral("OAuth callback rejected — state mismatch"), LogLevel::Warn,
           {{QStringLiteral("has_state"), hasState ? QStringLiteral("true") : QStringLiteral("false")}});
    addBreadcrumb(context.m_deps, telemetry::Breadcrumb::Level::Warning,
                  QStringLiteral("OAuth callback rejected: attempt-state mismatch"));
    return false;
}

ZelmSession ZelmAuthService::parseCallbackSession(const QUrl &url)
{
    const std::optional<QList<QueryItem>> items = queryItems(url);
    if (!items)
        throw ZelmAuthError::invalidCallback();
    const QueryItem *session = firstItem(*items, QLatin1String("session"));
    if (!session || !session->value || session->value->isEmpty())
        throw ZelmAuthError::invalidCallback();
    const QueryItem *email = firstItem(*items, QLatin1String("email"));
    const QueryItem *name = firstItem(*items, QLatin1String("name"));
    QString displayName = name && name->value ? *name->value : QString();
    displayName.replace(QLatin1Char('+'), QLatin1Char(' '));
    return ZelmSession{*session->value, email && email->value ? *email->value : QString(), displayName};
}

} // namespace zelm::auth
