/*
 * Decides whether phone sign-in is offered, by fetching a roll-out document and comparing its
 * percentage with a number drawn for this process. The short overload supplies the shared client
 * and bucket, the long one does the request, and allows() judges the body, so the decision can be
 * tested without a network.
 */
#include "mainwindow/session/PhoneSignInAvailability.h"

#include "core/ServiceHosts.h"
#include "core/json/AnyCodable.h"
#include "platform/HttpClient.h"

#include <QRandomGenerator>

#include <chrono>

namespace zelm::mainwindow {

int PhoneSignInAvailability::sessionBucket()
{
    // bounded(100) excludes 100. The static keeps the first draw, so repeated checks against the
    // same percentage agree.
    static const int bucket = int(QRandomGenerator::global()->bounded(100));
    return bucket;
}

QCoro::Task<bool> PhoneSignInAvailability::isAvailable(CancellationToken cancel)
{
    auto check = isAvailable(platform::HttpClient::shared(), ServiceHosts::build().webOrigin,
                             [] { return sessionBucket(); }, std::move(cancel));
    const bool available = co_await check;
    co_return available;
}

QCoro::Task<bool> PhoneSignInAvailability::isAvailable(platform::HttpClient &http, QUrl webAppBase,
                                                          std::function<int()> bucket, CancellationToken cancel)
{
    const QUrl url = platform::HttpClient::withPath(webAppBase, rolloutPath);
    // A base without scheme or host is refused before a request is sent.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        co_return false;
    platform::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeout = std::chrono::seconds(5);
    platform::HttpResponse response;
    try {
        // The token is copied, not moved, because it is asked again after the wait.
        auto sending = http.send(std::move(request), cancel);
        response = co_await sending;
    } catch (...) {
        co_return false;
    }
    // A response can arrive although the check was cancelled meanwhile; it is then ignored.
    if (cancel.isCancelled() || response.status != 200)
        co_return false;
    co_return allows(response.body, bucket);
}

bool PhoneSignInAvailability::allows(const QByteArray &body, const std::function<int()> &bucket)
{
    AnyCodable document;
    try {
        document = AnyCodable::fromJson(std::string_view(body.constData(), size_t(body.size())));
    } catch (...) {
        return false;
    }
    if (!document.object())
        return false;
    const AnyCodable *desktop = document.find("desktop");
    if (!desktop || !desktop->object())
        return false;
    const AnyCodable *enabledValue = desktop->find("enabled");
    const AnyCodable *percentageValue = desktop->find("percentage");
    if (!enabledValue || !percentageValue)
        return false;
    const std::optional<bool> enabled = enabledValue->boolean();
    const std::optional<std::int64_t> percentage = percentageValue->integer();
    if (!enabled || !percentage)
        return false;
    std::optional<bool> nativePhoneSignIn;
    if (const AnyCodable *flag = document.find("nativePhoneSignIn"); flag && !flag->isNull()) {
        nativePhoneSignIn = flag->boolean();
        if (!nativePhoneSignIn)
            return false; // present but not a Boolean: the document does not decode
    }

    // An absent or null flag counts as false, so the document must opt in explicitly.
    if (!nativePhoneSignIn.value_or(false))
        return false;
    if (!*enabled)
        return false;
    if (*percentage < 0 || *percentage > 100)
        return false;
    // A percentage of 25 admits buckets 0 to 24; 0 admits none and 100 admits all, since the
    // highest bucket is 99. An empty function refuses.
    return bucket && bucket() < *percentage;
}

} // namespace zelm::mainwindow
