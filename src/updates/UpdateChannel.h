#pragma once

#include <QString>
#include <QUrl>

#include <array>
#include <optional>
#include <vector>

namespace zelm {
class UserDefaults;
}

namespace zelm::updates {

// The update channel the updater follows; each has its own feed on the
// update host. Stored and compared by its raw value.
class UpdateChannel {
public:
    enum Case { stable, nightly, internalBeta };

    static const QString defaultsKey;                 // "updateChannel"
    static const QString hasSetKey;                   // "hasSetUpdateChannel"
    static const QString installedDistributionKey;    // "installedUpdateDistribution"

    constexpr UpdateChannel(Case value) noexcept : m_case(value) {}

    static constexpr std::array<UpdateChannel, 3> allCases() noexcept { return {{stable, nightly, internalBeta}}; }
    // Exactly one of the three raw values (case-sensitive); none otherwise.
    static std::optional<UpdateChannel> fromRawValue(const QString &raw);
    // The channel a text names, stable when it names none.
    static UpdateChannel named(const std::optional<QString> &raw);

    // Reconciles the stored channel with the one this build carries, once at
    // launch; returns the channel to follow and records this build's.
    static UpdateChannel initialize(UserDefaults &defaults, const std::optional<QString> &embedded);
    // The channels a picker lists: stable and nightly always, internal with
    // access or while it is the selected one.
    static std::vector<UpdateChannel> visibleChannels(bool hasInternalAccess, UpdateChannel selected);
    // The stored "updateChannel" (stable when absent or unknown).
    static UpdateChannel stored(const UserDefaults &defaults);

    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString label() const;
    QString feedPath() const;
    // The update host with this channel's feed path.
    QUrl feedUrl(const QUrl &updateHost) const;

    constexpr Case value() const noexcept { return m_case; }
    friend constexpr bool operator==(UpdateChannel a, UpdateChannel b) noexcept { return a.m_case == b.m_case; }

private:
    Case m_case;
};

} // namespace zelm::updates
