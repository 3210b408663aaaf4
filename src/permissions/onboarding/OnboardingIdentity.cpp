/*
 * Turns a fetched user profile into the name and picture address to show, or refuses it when it
 * does not fit the account. make() checks ownership first and copies fields only afterwards,
 * passing addresses through artworkAddress().
 */
#include "permissions/onboarding/OnboardingIdentity.h"

namespace zelm::permissions {

std::optional<QUrl> OnboardingIdentity::artworkAddress(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    // QUrl folds the scheme's letter case; the address must say "https" itself.
    if (!trimmed.startsWith(QLatin1String("https:")))
        return std::nullopt;
    // Strict parsing rejects malformed addresses that QUrl's default mode would try to repair.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<OnboardingIdentity> OnboardingIdentity::make(const OnboardingUserProfile &profile,
                                                           const Account &account)
{
    if (!profile.email || profile.email->compare(account.email, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    if (!profile.agent || !profile.agent->profile)
        return std::nullopt;
    const OnboardingUserProfile::Profile &agent = *profile.agent->profile;
    OnboardingIdentity identity;
    identity.account = account;
    // A missing or blank name leaves the field unset; the identity is still made.
    if (agent.name) {
        const QString name = agent.name->trimmed();
        if (!name.isEmpty())
            identity.name = name;
    }
    identity.artworkURL = artworkAddress(agent.imageUrl);
    // Tried when the first address is missing and also when it was rejected, for instance for
    // being plain http.
    if (!identity.artworkURL)
        identity.artworkURL = artworkAddress(agent.avatarUrl);
    return identity;
}

} // namespace zelm::permissions
