/*
 * Accepts an https address when it is valid and names a host, and leaves other schemes to
 * HttpClient::maySendCredentials().
 */
#include "updates/UpdateFeed.h"

#include "platform/HttpClient.h"

namespace zelm::updates {

bool UpdateFeed::isAcceptableFeed(const QUrl &url)
{
    return url.scheme() == QLatin1String("https") ? url.isValid() && !url.host().isEmpty()
                                                  : platform::HttpClient::maySendCredentials(url);
}

} // namespace zelm::updates
