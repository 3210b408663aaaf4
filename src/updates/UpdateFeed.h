#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace zelm::updates {

// Where updates come from and how they are checked: build settings in the
// application (the CMake cache variables ZELM_UPDATE_*), constructor
// arguments in tests.
struct UpdateFeed {
    // The host the channel feeds are read from (their paths are appended).
    QUrl updateHost;
    // The ed25519 public key (32 raw bytes) every download must be signed
    // with; empty when the build carries none, and the updater then refuses
    // to start.
    QByteArray publicKey;
    // The channel this build was made for; none for a build made without one.
    std::optional<QString> embeddedChannel;
    // The product site ("Download Stable…" opens its desktop page).
    QUrl productSite;

    static const UpdateFeed &build();

    // https, or plain http to a loopback host (the stand-in service in
    // tests): the feed, each download and every redirect on their way.
    static bool isAcceptableFeed(const QUrl &url);
};

} // namespace zelm::updates
