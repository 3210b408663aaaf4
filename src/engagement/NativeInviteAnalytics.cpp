/*
 * Marks in-app links to the invite pages with the place they were opened from, and reports the
 * click to the backend. route() does the link work synchronously and returns the path to open,
 * while report() runs detached, so neither a slow nor a failed report holds up navigation. The
 * account lifetime and the client are captured at the click and checked again before sending, so
 * the click is not reported under another account.
 */
#include "engagement/NativeInviteAnalytics.h"

#include "auth/ZelmConvexAuthOperations.h"
#include "backend/realtime/ConvexClient.h"
#include "core/WiringAudit.h"
#include "core/Clock.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"
#include "telemetry/Analytics.h"

#include <QUrl>
#include <QUrlQuery>

namespace zelm::telemetry {

namespace {

const Logger logger("native-invite-analytics");

// A function rather than a coroutine lambda, because parameters are kept in the coroutine's frame
// while a lambda's captures end with the closure. The client is a plain pointer and must outlive
// the call.
QCoro::Task<void> sendEvent(realtime::ConvexClient *client, AnyCodable event)
{
    auto call = client->analyticsClientTrackEvent(std::move(event));
    co_await call;
}

} // namespace

// The text goes into both the link and the event's "entrypoint". route() appends it without
// escaping, so a new source needs a text that is valid in a query as it stands.
QString NativeInviteAnalytics::sourceText(Source source)
{
    switch (source) {
    case Source::NativeNavigation: return QStringLiteral("native_navigation");
    case Source::NativeSettings: return QStringLiteral("native_settings");
    case Source::People: return QStringLiteral("people");
    case Source::PersonCard: return QStringLiteral("person_card");
    }
    return QStringLiteral("native_navigation");
}

// Expects the path without its query and matches it exactly, so "/invite/" is not recognised.
std::optional<QString> NativeInviteAnalytics::experienceFor(const QString &path)
{
    if (path == QLatin1String("/invite"))
        return QStringLiteral("personal_invite_page");
    if (path == QLatin1String("/share-zelm") || path == QLatin1String("/invite-reward"))
        return QStringLiteral("legacy_share");
    return std::nullopt;
}

NativeInviteAnalytics::NativeInviteAnalytics(Dependencies dependencies) : m_deps(std::move(dependencies)) {}

NativeInviteAnalytics &NativeInviteAnalytics::shared()
{
    return ServiceRoot::current().instance<NativeInviteAnalytics>([] {
        Dependencies deps;
        deps.scheduler = &Scheduler::system();
        deps.provider = &auth::zelmAuthProvider();
        deps.operations = &auth::zelmConvexAuthOperations();
        deps.currentClient = []() -> realtime::ConvexClient & { return auth::convexClient(); };
        WiringAudit::shared().note(deps.missing());
        return std::make_unique<NativeInviteAnalytics>(std::move(deps));
    });
}

QString NativeInviteAnalytics::route(const QString &path, Source source)
{
    const QUrl url(path, QUrl::StrictMode);
    if (!url.isValid() || !url.scheme().isEmpty() || !url.authority().isEmpty() || path.startsWith(QLatin1String("//")))
        return path;
    const std::optional<QString> experience = experienceFor(url.path());
    if (!experience)
        return path;
    // A link that already names its source keeps it and is not reported, so passing a routed path
    // through again does not count a second click.
    if (QUrlQuery(url).hasQueryItem(QStringLiteral("invite_source")))
        return path;

    // Missing services skip only the report; the link is still marked below.
    if (m_deps.provider && m_deps.operations && m_deps.currentClient) {
        auth::ZelmAuthPublicationLifetime lifetime = m_deps.provider->capturePublicationLifetime();
        realtime::ConvexClient *client = &m_deps.currentClient();
        detach(report(*experience, sourceText(source), std::move(lifetime), client), logger,
               "NativeInviteAnalytics::report");
    }

    // The existing query stays as it was written; the new item goes last.
    QUrl attributed = url;
    // For the source People, "/invite" becomes "/invite?invite_source=people" and "/invite?ref=a"
    // becomes "/invite?ref=a&invite_source=people".
    QString query = url.query(QUrl::FullyEncoded);
    if (!query.isEmpty())
        query += QLatin1Char('&');
    query += QStringLiteral("invite_source=") + sourceText(source);
    attributed.setQuery(query, QUrl::StrictMode);
    const QString text = attributed.toString(QUrl::FullyEncoded);
    return text.isEmpty() ? path : text;
}

QCoro::Task<void> NativeInviteAnalytics::report(QString experience, QString source,
                                                auth::ZelmAuthPublicationLifetime lifetime,
                                                realtime::ConvexClient *client)
{
    const auto life = m_guard.life();
    // Like a task started on the main loop: the caller's turn ends first.
    auto turn = yieldTo(*m_deps.scheduler, life.token());
    co_await turn;
    if (!life)
        co_return;
    // No co_await lies between this read and the lifetime check, so nothing else on this thread
    // can switch the account in between.
    const std::uint64_t generation = m_deps.provider->authGeneration();
    // The account changed since the click, or the shared client was replaced.
    if (!lifetime.isCurrent() || client != &m_deps.currentClient())
        co_return;

    AnyCodable::Object metadata{
        {"entrypoint", source.toStdString()},
        {"experience", experience.toStdString()},
        {"platform", std::string(Analytics::platform() == QLatin1String("macos") ? "desktop" : "ios")},
    };
    AnyCodable event = AnyCodable::Object{
        {"eventName", std::string("invite_entrypoint_clicked")},
        {"metadata", std::move(metadata)},
    };
    // Repeats the check above for use while the operation is under way. It captures copies instead
    // of this and compares the client only by address.
    std::function<bool()> isCurrent = [lifetime, client, current = m_deps.currentClient] {
        return lifetime.isCurrent() && client == &current();
    };
    // The event is copied on each call rather than moved out, so the operation can be run more
    // than once.
    std::function<QCoro::Task<void>(CancellationToken)> operation = [client, event](CancellationToken) {
        return sendEvent(client, event);
    };
    try {
        auto run = m_deps.operations->runForCurrentAccount<void>(*client, *m_deps.provider, generation,
                                                                 std::move(isCurrent), std::move(operation));
        co_await run;
    } catch (...) {
        // A rejected or failed report is not retried and not logged.
    }
}

} // namespace zelm::telemetry
