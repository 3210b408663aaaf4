#pragma once

#include "core/json/AnyCodable.h"

#include <QString>

#include <optional>
#include <vector>

namespace zelm {
class UserDefaults;
}

namespace zelm::sidebar {

// One team of "squares/squares:listMySquares".
struct SidebarSquare {
    QString _id;
    QString name;
    std::optional<QString> color;
    std::optional<QString> avatarImageUrl;
    std::optional<QString> myRole;

    bool operator==(const SidebarSquare &) const = default;
    // Throws SidebarDecodeError; one bad team fails the list.
    static std::vector<SidebarSquare> decodeList(const AnyCodable &value);
};

// The sidebar's reading of "users/users:getCurrentUser".
struct CurrentUserProfile {
    struct NimbetProfile {
        std::optional<QString> id;
        std::optional<QString> name;
        std::optional<QString> avatarUrl;
    };
    struct NimbetEnvelope {
        std::optional<bool> enabled;
        std::optional<NimbetProfile> profile;
    };
    std::optional<QString> firstName;
    std::optional<QString> lastName;
    std::optional<QString> email;
    std::optional<QString> profileImageUrl;
    std::optional<NimbetEnvelope> nimbet;
    std::optional<QString> personalAssistantCustomEmailAddress;

    // None for a null result. Throws SidebarDecodeError.
    static std::optional<CurrentUserProfile> decode(const AnyCodable &value);
};

// The footer's agent row.
struct NimbetRowState {
    QString name;
    QString email;
    std::optional<QString> avatarUrl;

    bool operator==(const NimbetRowState &) const = default;

    // The mail domain of agent addresses.
    static const QString &agentMailDomain();
    static std::optional<NimbetRowState> from(const std::optional<CurrentUserProfile> &profile);

    QByteArray toJson() const;
    static std::optional<NimbetRowState> fromJson(const QByteArray &json);
    // The row kept under "cachedNimbetRow" (none when absent or unreadable).
    static std::optional<NimbetRowState> loadCached(const UserDefaults &defaults);
    // Stores the row, or removes the key for none.
    static void saveCached(UserDefaults &defaults, const std::optional<NimbetRowState> &row);
};

// User-defaults keys of the sidebar's account caches.
namespace SidebarCacheKeys {
inline const QString cachedNimbetRow = QStringLiteral("cachedNimbetRow");
inline const QString cachedProfileImageUrl = QStringLiteral("cachedProfileImageUrl");
// Both belong to the signed-in account: cleared at sign-out.
void clearAccountCaches(UserDefaults &defaults);
} // namespace SidebarCacheKeys

// White space as the footer trims it: spaces, tabs and other space
// separators, not line breaks.
QString trimSpaces(const QString &text);

} // namespace zelm::sidebar
