#pragma once

#include "permissions/onboarding/OnboardingUserProfile.h"

#include <QHashFunctions>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace zelm::permissions {

// The agent's name and picture as the onboarding shows them, bound to the
// account (e-mail and web-session generation) it was read for, so a late
// answer for an earlier sign-in or web session is never shown.
struct OnboardingIdentity {
    struct Account {
        QString email;
        std::int64_t generation = 0;
        friend bool operator==(const Account &, const Account &) = default;
    };

    Account account;
    // Trimmed, never empty.
    std::optional<QString> name;
    // Always https with a host.
    std::optional<QUrl> artworkURL;

    friend bool operator==(const OnboardingIdentity &, const OnboardingIdentity &) = default;

    // None when the profile belongs to another e-mail (letter case aside),
    // has no e-mail, or carries no agent profile.
    static std::optional<OnboardingIdentity> make(const OnboardingUserProfile &profile, const Account &account);

    // The same e-mail (exactly) and the same generation.
    bool isCurrent(const std::optional<Account> &current) const { return current && *current == account; }

    // `text` trimmed, when it is an https address with a host.
    static std::optional<QUrl> artworkAddress(const std::optional<QString> &text);
};

inline size_t qHash(const OnboardingIdentity::Account &account, size_t seed = 0)
{
    return qHashMulti(seed, account.email, account.generation);
}

} // namespace zelm::permissions
