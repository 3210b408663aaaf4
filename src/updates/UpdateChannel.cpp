/*
 * Maps each update channel to its stored text, its label and its feed address, and decides at
 * launch which channel to follow. The choice lives in UserDefaults under three keys: the channel,
 * whether one has been set, and the channel of the build that ran last. initialize() reads all
 * three before it writes them back, and text that names no channel counts as stable.
 */
#include "updates/UpdateChannel.h"

#include "core/UserDefaults.h"
#include "platform/HttpClient.h"

namespace zelm::updates {

// These texts are the keys of settings already stored; changing one would lose the saved value.
const QString UpdateChannel::defaultsKey = QStringLiteral("updateChannel");
const QString UpdateChannel::hasSetKey = QStringLiteral("hasSetUpdateChannel");
const QString UpdateChannel::installedDistributionKey = QStringLiteral("installedUpdateDistribution");

std::optional<UpdateChannel> UpdateChannel::fromRawValue(const QString &raw)
{
    for (UpdateChannel channel : allCases()) {
        if (channel.rawValue() == raw)
            return channel;
    }
    return std::nullopt;
}

UpdateChannel UpdateChannel::named(const std::optional<QString> &raw)
{
    if (!raw)
        return stable;
    return fromRawValue(*raw).value_or(stable);
}

UpdateChannel UpdateChannel::stored(const UserDefaults &defaults)
{
    return named(defaults.stringValue(defaultsKey));
}

UpdateChannel UpdateChannel::initialize(UserDefaults &defaults, const std::optional<QString> &embedded)
{
    const UpdateChannel e = named(embedded);
    const std::optional<QString> installed = defaults.stringValue(installedDistributionKey);
    const bool hasSet = defaults.boolValue(hasSetKey, false);
    // An absent value compares unequal, so a first launch does not count as coming from an
    // internal build.
    const bool installedInternal = installed == UpdateChannel(internalBeta).rawValue();

    // Moving onto or away from an internal build always imposes the new
    // build's channel; otherwise a build's channel applies until one is set.
    UpdateChannel result = stored(defaults);
    // With "stable" recorded and "internal" embedded, the result is internal whatever was stored.
    // With "stable" recorded and embedded and nightly already set, neither branch applies and
    // nightly stays.
    if (installed != e.rawValue() && (e == internalBeta || installedInternal))
        result = e;
    else if (embedded && !hasSet)
        result = e;

    defaults.set(defaultsKey, result.rawValue());
    if (embedded || installedInternal)
        defaults.set(hasSetKey, true);
    // Recorded for the next launch, which compares its own build with this one; a build without a
    // channel is recorded as stable.
    defaults.set(installedDistributionKey, e.rawValue());
    return result;
}

std::vector<UpdateChannel> UpdateChannel::visibleChannels(bool hasInternalAccess, UpdateChannel selected)
{
    std::vector<UpdateChannel> channels{stable, nightly};
    if (hasInternalAccess || selected == internalBeta)
        channels.push_back(internalBeta);
    return channels;
}

QString UpdateChannel::rawValue() const
{
    switch (m_case) {
    case stable:
        return QStringLiteral("stable");
    case nightly:
        return QStringLiteral("nightly");
    case internalBeta:
        return QStringLiteral("internal");
    }
    // Reached only by a value outside the enumerators, which is treated as stable.
    return QStringLiteral("stable");
}

QString UpdateChannel::label() const
{
    switch (m_case) {
    case stable:
        return QStringLiteral("Stable");
    case nightly:
        return QStringLiteral("Nightly");
    case internalBeta:
        return QStringLiteral("Internal");
    }
    return QStringLiteral("Stable");
}

QString UpdateChannel::feedPath() const
{
    switch (m_case) {
    case stable:
        return QStringLiteral("/desktop/appcast.xml");
    case nightly:
        return QStringLiteral("/desktop/nightly/appcast.xml");
    case internalBeta:
        return QStringLiteral("/desktop/internal/appcast.xml");
    }
    return QStringLiteral("/desktop/appcast.xml");
}

QUrl UpdateChannel::feedUrl(const QUrl &updateHost) const
{
    return platform::HttpClient::withPath(updateHost, feedPath());
}

} // namespace zelm::updates
