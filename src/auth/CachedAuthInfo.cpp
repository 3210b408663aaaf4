/*
 * Stores the signed-in account's email and optional name under fixed keys, with a method key that
 * marks the entry as valid. load checks that marker before it reads the rest, so save writes it
 * every time. The overloads without a store forward to those that take one.
 */
#include "auth/CachedAuthInfo.h"

#include "core/UserDefaults.h"

namespace zelm::auth {

namespace {
const QString methodKey = QStringLiteral("cachedAuth_method");
const QString emailKey = QStringLiteral("cachedAuth_email");
const QString nameKey = QStringLiteral("cachedAuth_name");
const QString clerkIdKey = QStringLiteral("cachedAuth_clerkId");
const QString zelmMethod = QStringLiteral("zelm");
} // namespace

std::optional<CachedAuthInfo::User> CachedAuthInfo::load() { return load(UserDefaults::standard()); }

void CachedAuthInfo::save(const QString &email, const std::optional<QString> &name)
{
    save(UserDefaults::standard(), email, name);
}

void CachedAuthInfo::clear() { clear(UserDefaults::standard()); }

std::optional<CachedAuthInfo::User> CachedAuthInfo::load(UserDefaults &defaults)
{
    // A missing method also differs from "zelm", so an empty store takes this path too.
    if (defaults.stringValue(methodKey) != zelmMethod) {
        clear(defaults);
        return std::nullopt;
    }
    std::optional<QString> email = defaults.stringValue(emailKey);
    // A valid marker without an email yields nothing, but the keys stay.
    if (!email)
        return std::nullopt;
    return User{*email, defaults.stringValue(nameKey)};
}

void CachedAuthInfo::save(UserDefaults &defaults, const QString &email, const std::optional<QString> &name)
{
    defaults.set(methodKey, zelmMethod);
    defaults.set(emailKey, email);
    // Without the removal, an account with no name would show the previous account's.
    if (name)
        defaults.set(nameKey, *name);
    else
        defaults.remove(nameKey);
    defaults.remove(clerkIdKey);
}

void CachedAuthInfo::clear(UserDefaults &defaults)
{
    defaults.remove(methodKey);
    defaults.remove(emailKey);
    defaults.remove(nameKey);
    defaults.remove(clerkIdKey);
}

} // namespace zelm::auth
