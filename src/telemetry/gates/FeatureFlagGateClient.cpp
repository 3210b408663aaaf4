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

FeatureFlagGateClient::FeatureFlagGateClient(platform::HttpClient &http, Config config)
    : m_http(http), m_config(std::move(config)), m_context(std::make_unique<QObject>())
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
    m_values.clear();
    fetch(std::move(completion));
}

void FeatureFlagGateClient::refresh(Completion completion)
{
    fetch(std::move(completion));
}

QMap<QString, bool> FeatureFlagGateClient::values()
{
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
    detach(fetchTask(std::move(completion)), logger, "FeatureFlagGateClient::fetch");
}

QCoro::Task<void> FeatureFlagGateClient::fetchTask(Completion completion)
{
    auto life = m_guard.life();
    QUrl url = m_config.endpoint;
    QUrlQuery query(url);
    if (m_user)
        query.addQueryItem(QStringLiteral("user_id"), *m_user);
    query.addQueryItem(QStringLiteral("platform"), Analytics::platform());
    url.setQuery(query);
    platform::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + m_config.clientKey.toUtf8()}, {"Accept", "application/json"}};
    request.timeout = requestTimeout;
    bool success = false;
    QMap<QString, bool> fetched;
    try {
        auto sending = m_http.send(std::move(request), life.token());
        const platform::HttpResponse response = co_await std::move(sending);
        if (!life)
            co_return;
        const QJsonDocument document = QJsonDocument::fromJson(response.body);
        const QJsonValue gates = document.object().value(QStringLiteral("gates"));
        if (response.status == 200 && gates.isObject()) {
            const QJsonObject object = gates.toObject();
            for (auto it = object.begin(); it != object.end(); ++it)
                fetched.insert(it.key(), it.value().toBool(false));
            success = true;
        }
    } catch (const Cancelled &) {
        co_return;
    } catch (const HttpTransportError &) {
        success = false;
    }
    if (!life)
        co_return;
    if (success)
        m_values = fetched;
    finish(completion, success);
}

void FeatureFlagGateClient::finish(const Completion &completion, bool success)
{
    if (m_startRequested)
        m_started = true;
    callSafely(logger, "FeatureFlagGateClient completion", [&] {
        if (completion)
            completion(success);
    });
}

void FeatureFlagGateClient::logEvent(const QString &name, const QMap<QString, QString> &metadata)
{
    if (!isConfigured())
        return;
    const QUrl url = withPath(m_config.endpoint, QStringLiteral("/events"));
    if (!platform::HttpClient::maySendCredentials(url))
        return;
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
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeout = std::chrono::seconds(10);
    m_http.post(std::move(request));
}

} // namespace zelm::telemetry
