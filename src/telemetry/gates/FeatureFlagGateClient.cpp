/*
 * Fetches gate values over HTTP, keeps the last successful set and repeats the fetch on a timer.
 * Requests pass through fetch(), which either queues a ready answer or runs fetchTask(); that
 * awaits fetchGates(), stores the values and reports through finish(). The first finish() after
 * start() arms the timer, and an automatic run arms it again once its answer is in, reporting
 * through notifyRefreshed() instead. Event logging shares the configuration and the current user
 * but leaves the gate values alone.
 */
#include "telemetry/gates/FeatureFlagGateClient.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "platform/HttpClient.h"
#include "telemetry/Analytics.h"
#include "telemetry/gates/NativeRolloutEvaluator.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace zelm::telemetry {

namespace {

const Logger logger("feature-flags");
constexpr auto requestTimeout = std::chrono::seconds(3);

QUrl withPath(const QUrl &base, const QString &path)
{
    return platform::HttpClient::withPath(base, path);
}

} // namespace

FeatureFlagGateClient::FeatureFlagGateClient(platform::HttpClient &http, Scheduler &scheduler, Config config)
    : m_http(http), m_config(std::move(config)), m_autoUpdate(scheduler), m_context(std::make_unique<QObject>())
{
}

FeatureFlagGateClient::~FeatureFlagGateClient() = default;

FeatureFlagGateClient::Config FeatureFlagGateClient::buildConfig()
{
    return Config{QUrl(QStringLiteral(ZELM_FEATURE_FLAG_URL)), QStringLiteral(ZELM_FEATURE_FLAG_KEY)};
}

bool FeatureFlagGateClient::isConfigured() const
{
    return m_config.endpoint.isValid() && !m_config.endpoint.isEmpty() && !m_config.clientKey.isEmpty();
}

void FeatureFlagGateClient::start(const std::optional<QString> &accountID, Completion completion)
{
    m_startRequested = true;
    m_user = accountID;
    fetch(std::move(completion));
}

void FeatureFlagGateClient::identify(const std::optional<QString> &accountID, Completion completion)
{
    // A new user starts without preset values.
    m_user = accountID;
    // Raised before the fetch: an automatic update begun under generation 3 finds 4 when it
    // returns and drops its values. With the values cleared as well, both gates answer false until
    // a new answer is stored.
    ++m_userGeneration;
    m_values.clear();
    fetch(std::move(completion));
}

void FeatureFlagGateClient::refresh(Completion completion)
{
    fetch(std::move(completion));
}

QMap<QString, bool> FeatureFlagGateClient::values()
{
    // Both names are present even if the service left them out. An answer with only an unknown
    // gate gives two false entries.
    return {
        {NativeRolloutEvaluator::powersFlag(), m_values.value(NativeRolloutEvaluator::powersFlag(), false)},
        {NativeRolloutEvaluator::killSwitch(), m_values.value(NativeRolloutEvaluator::killSwitch(), false)},
    };
}

void FeatureFlagGateClient::fetch(Completion completion)
{
    // Answers without a request still arrive later, like a real one, so
    // callers never re-enter. The key never travels in clear text to a
    // remote host.
    std::optional<bool> immediate;
    // A missing configuration counts as success, so AccountFeatureGates marks its snapshot
    // resolved with both gates false. An endpoint that may not receive credentials counts as
    // failure and leaves that snapshot's values as they were.
    if (!isConfigured())
        immediate = true;
    else if (!platform::HttpClient::maySendCredentials(m_config.endpoint))
        immediate = false;
    if (immediate) {
        QMetaObject::invokeMethod(m_context.get(),
                                  guarded(logger, "FeatureFlagGateClient::finish",
                                          [this, success = *immediate, completion = std::move(completion)] {
                                              finish(completion, success);
                                          }),
                                  Qt::QueuedConnection);
        return;
    }
    detach(fetchTask(std::move(completion), Purpose::request), logger, "FeatureFlagGateClient::fetch");
}

QCoro::Task<void> FeatureFlagGateClient::fetchTask(Completion completion, Purpose purpose)
{
    auto life = m_guard.life();
    const bool automatic = purpose == Purpose::automaticUpdate;
    const std::uint64_t generation = m_userGeneration;
    // Counted before the await, so an automatic update that falls due meanwhile sees the request
    // and gives way.
    if (!automatic)
        ++m_requestsInFlight;
    std::optional<QMap<QString, bool>> fetched;
    try {
        auto fetching = fetchGates(m_user, life.token());
        fetched = co_await std::move(fetching);
    } catch (const Cancelled &) {
        co_return;
    }
    // `life` sits in the coroutine's own frame, so it can be tested without touching members of an
    // object that may be gone.
    if (!life)
        co_return;
    if (automatic) {
        // Armed before the generation check, otherwise one dropped update would end the automatic
        // cycle.
        scheduleAutoUpdate();
        // Values of a user the client no longer holds are dropped.
        if (generation != m_userGeneration)
            co_return;
    } else {
        --m_requestsInFlight;
    }
    // A failed fetch leaves the previous values in place.
    if (fetched)
        m_values = *fetched;
    if (automatic)
        notifyRefreshed(fetched.has_value());
    else
        finish(completion, fetched.has_value());
}

// Takes `user` by value, so a later identify() cannot change a request under way. An empty
// optional means no usable answer (transport error, status other than 200, or no "gates" object),
// while an empty map is a valid answer without gates. Cancellation is not caught here and ends
// fetchTask().
QCoro::Task<std::optional<QMap<QString, bool>>> FeatureFlagGateClient::fetchGates(std::optional<QString> user,
                                                                                   CancellationToken cancel)
{
    QUrl url = m_config.endpoint;
    // Starts from the endpoint's own query, so its parameters survive: "?env=a" with user "u"
    // becomes "env=a&user_id=u" followed by the platform.
    QUrlQuery query(url);
    if (user)
        query.addQueryItem(QStringLiteral("user_id"), *user);
    query.addQueryItem(QStringLiteral("platform"), Analytics::platform());
    url.setQuery(query);
    platform::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + m_config.clientKey.toUtf8()}, {"Accept", "application/json"}};
    request.timeout = requestTimeout;
    std::optional<QMap<QString, bool>> fetched;
    try {
        auto sending = m_http.send(std::move(request), cancel);
        const platform::HttpResponse response = co_await std::move(sending);
        const QJsonDocument document = QJsonDocument::fromJson(response.body);
        const QJsonValue gates = document.object().value(QStringLiteral("gates"));
        if (response.status == 200 && gates.isObject()) {
            QMap<QString, bool> values;
            const QJsonObject object = gates.toObject();
            // Only a JSON true turns a gate on; the string "true" or the number 1 is stored as
            // false.
            for (auto it = object.begin(); it != object.end(); ++it)
                values.insert(it.key(), it.value().toBool(false));
            fetched = std::move(values);
        }
    } catch (const HttpTransportError &) {
        fetched.reset();
    }
    co_return fetched;
}

void FeatureFlagGateClient::finish(const Completion &completion, bool success)
{
    // The success flag is not consulted, so a failed first answer also arms the timer. A request
    // that finishes before start() was called does not.
    if (m_startRequested && !m_started) {
        m_started = true;
        // The values of the current user are kept up to date from now on.
        scheduleAutoUpdate();
    }
    callSafely(logger, "FeatureFlagGateClient completion", [&] {
        if (completion)
            completion(success);
    });
}

void FeatureFlagGateClient::scheduleAutoUpdate()
{
    // Without a service nothing can change.
    if (!isConfigured() || !platform::HttpClient::maySendCredentials(m_config.endpoint))
        return;
    m_autoUpdate.start(autoUpdateInterval, guarded(logger, "FeatureFlagGateClient::autoUpdate", [this] {
                           // A request under way brings fresh values of its own.
                           if (m_requestsInFlight > 0) {
                               // Waits a whole interval again: if a request sent at 59 s is still
                               // open at 60 s, the next automatic attempt comes at 120 s.
                               scheduleAutoUpdate();
                               return;
                           }
                           Completion none;
                           detach(fetchTask(std::move(none), Purpose::automaticUpdate), logger,
                                  "FeatureFlagGateClient::autoUpdate");
                       }));
}

void FeatureFlagGateClient::notifyRefreshed(bool success)
{
    // The handler is looked up when the queued call runs, so one cleared in the meantime is not
    // called.
    QMetaObject::invokeMethod(m_context.get(), guarded(logger, "FeatureFlagGateClient::onRefresh", [this, success] {
                                  if (m_onRefresh)
                                      m_onRefresh(success);
                              }),
                              Qt::QueuedConnection);
}

void FeatureFlagGateClient::logEvent(const QString &name, const QMap<QString, QString> &metadata)
{
    if (!isConfigured())
        return;
    const QUrl url = withPath(m_config.endpoint, QStringLiteral("/events"));
    if (!platform::HttpClient::maySendCredentials(url))
        return;
    // Metadata gets an object of its own, so its keys cannot overwrite "eventName" or "user_id".
    QJsonObject meta;
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it)
        meta.insert(it.key(), it.value());
    QJsonObject body{{QStringLiteral("eventName"), name}, {QStringLiteral("metadata"), meta}};
    if (m_user)
        body.insert(QStringLiteral("user_id"), *m_user);
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"},
                       {"Authorization", "Bearer " + m_config.clientKey.toUtf8()}};
    // Event "open" with metadata a=b for user "u" becomes
    // {"eventName":"open","metadata":{"a":"b"},"user_id":"u"}; without an account "user_id" is
    // left out.
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeout = std::chrono::seconds(10);
    m_http.post(std::move(request));
}

} // namespace zelm::telemetry
