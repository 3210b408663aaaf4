#pragma once

#include "core/json/AnyCodable.h"

#include <QString>

#include <optional>

namespace zelm::permissions {

// The part of "users/users:getCurrentUser" the onboarding reads: the
// account's e-mail and its agent's profile. Every field may be absent or
// null; other keys are ignored.
struct OnboardingUserProfile {
    struct Profile {
        std::optional<QString> name;
        std::optional<QString> imageUrl;
        std::optional<QString> avatarUrl;
        friend bool operator==(const Profile &, const Profile &) = default;
    };
    // The agent object (JSON key "nimbet").
    struct Agent {
        std::optional<Profile> profile;
        friend bool operator==(const Agent &, const Agent &) = default;
    };

    std::optional<QString> email;
    std::optional<Agent> agent;

    friend bool operator==(const OnboardingUserProfile &, const OnboardingUserProfile &) = default;

    struct Answer;
    // None when the answer does not decode: a known key holding a value of
    // another JSON type, or something other than an object or null.
    static std::optional<Answer> decode(const AnyCodable &value);
};

// One answer of the query: a profile, or none for a JSON null.
struct OnboardingUserProfile::Answer {
    std::optional<OnboardingUserProfile> profile;
};

} // namespace zelm::permissions
