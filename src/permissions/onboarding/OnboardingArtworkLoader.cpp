/*
 * Loads a picture in a detached coroutine and hands the decoded image, or none, to a callback. The
 * returned loader keeps only a pointer to the HTTP client and starts one independent load per
 * call.
 */
#include "permissions/onboarding/OnboardingArtworkLoader.h"

#include "core/Logger.h"
#include "core/Safely.h"
#include "desktop/launch/DesktopLaunchAvatar.h"
#include "platform/HttpClient.h"

#include <QPointer>

namespace zelm::permissions {

namespace {

const Logger loaderLogger("permissions-onboarding");

bool isHttps(const QUrl &url)
{
    return url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// The address is taken by value because the coroutine can outlive the caller's reference to it.
QCoro::Task<void> load(platform::HttpClient *http, QUrl url, QPointer<QObject> context,
                       std::function<void(std::optional<QImage>)> done)
{
    std::optional<QImage> image;
    // A refused address skips the request but still reaches the callback, with none.
    if (isHttps(url)) {
        platform::HttpRequest request;
        request.url = url;
        request.timeout = desktop::DesktopLaunchAvatarCache::requestTimeout;
        request.maxBodyBytes = desktop::DesktopLaunchAvatarCache::maxBodyBytes;
        request.redirects = platform::RedirectRule::onlyTo(isHttps);
        try {
            auto sending = http->send(std::move(request));
            const platform::HttpResponse response = co_await std::move(sending);
            if (response.status >= 200 && response.status < 300)
                image = desktop::DesktopLaunchAvatarCache::decode(response.body, true);
        } catch (const std::exception &) {
            // Shown as the fallback tile.
        }
    }
    // The context may have been destroyed while the request was awaited; the callback is then
    // dropped, as it may use that object.
    if (context)
        done(std::move(image));
}

} // namespace

ArtworkLoader httpArtworkLoader(platform::HttpClient &http)
{
    return [http = &http](const QUrl &url, QObject *context, std::function<void(std::optional<QImage>)> done) {
        QPointer<QObject> guard(context);
        detach(load(http, url, guard, std::move(done)), loaderLogger, "OnboardingArtworkLoader.load");
    };
}

} // namespace zelm::permissions
