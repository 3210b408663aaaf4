/*
 * Reads the user profile out of a JSON value, strict about types but lenient about missing
 * members. decode walks from the root to "nimbet" and on to its "profile", and the two helpers
 * report success separately from the value, so absent and wrong type stay apart. The first wrong
 * type ends the walk with nullopt, and no half-filled profile gets out.
 */
#include "permissions/onboarding/OnboardingUserProfile.h"

namespace zelm::permissions {

namespace {

// A member that is absent or null reads as none; any other non-string
// fails the whole answer.
bool readString(const AnyCodable::Object &object, std::string_view key, std::optional<QString> &out)
{
    const auto it = object.find(key);
    // `out` is left untouched here, so callers pass a fresh optional.
    if (it == object.end() || it->second.isNull())
        return true;
    const std::string *text = it->second.string();
    if (!text)
        return false;
    out = QString::fromStdString(*text);
    return true;
}

// Null or absent: none; an object: `object`; anything else fails.
bool readObject(const AnyCodable::Object &object, std::string_view key, const AnyCodable::Object *&out)
{
    out = nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->second.isNull())
        return true;
    out = it->second.object();
    return out != nullptr;
}

} // namespace

std::optional<OnboardingUserProfile::Answer> OnboardingUserProfile::decode(const AnyCodable &value)
{
    // A null answer is a success without a profile, distinct from the nullopt that means failure.
    if (value.isNull())
        return Answer{};
    const AnyCodable::Object *root = value.object();
    if (!root)
        return std::nullopt;
    OnboardingUserProfile profile;
    if (!readString(*root, "email", profile.email))
        return std::nullopt;
    const AnyCodable::Object *agent = nullptr;
    if (!readObject(*root, "nimbet", agent))
        return std::nullopt;
    if (agent) {
        // Set before "profile" is read, so an empty "nimbet" object still yields an agent, one
        // without a profile.
        profile.agent = Agent{};
        const AnyCodable::Object *fields = nullptr;
        if (!readObject(*agent, "profile", fields))
            return std::nullopt;
        if (fields) {
            Profile p;
            if (!readString(*fields, "name", p.name) || !readString(*fields, "imageUrl", p.imageUrl)
                || !readString(*fields, "avatarUrl", p.avatarUrl))
                return std::nullopt;
            profile.agent->profile = p;
        }
    }
    return Answer{profile};
}

} // namespace zelm::permissions
