/*
 * Turns the build's macros into one UpdateFeed, made on the first call and shared by later ones.
 */
#include "updates/UpdateFeed.h"

#include "updates/UpdateSignature.h"

namespace zelm::updates {

const UpdateFeed &UpdateFeed::build()
{
    static const UpdateFeed feed = [] {
        UpdateFeed built;
        built.updateHost = QUrl(QStringLiteral(ZELM_UPDATE_FEED_URL));
        // A key that does not decode to 32 bytes becomes empty, and UpdaterController::start()
        // then refuses.
        built.publicKey = UpdateSignature::decodePublicKey(QStringLiteral(ZELM_UPDATE_PUBLIC_KEY));
        const QString channel = QStringLiteral(ZELM_UPDATE_CHANNEL);
        if (!channel.isEmpty())
            built.embeddedChannel = channel;
        built.productSite = QUrl(QStringLiteral(ZELM_PRODUCT_SITE));
        return built;
    }();
    return feed;
}

} // namespace zelm::updates
