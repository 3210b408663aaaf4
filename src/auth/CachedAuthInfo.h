#pragma once

#include <QString>

#include <optional>

namespace zelm {
class UserDefaults;
}

namespace zelm::auth {

// Who is signed in, kept in the user defaults so the first screens can show
// it before the keychain session is restored. Holds no credential. The
// overloads without a store use UserDefaults::standard() (main thread).
class CachedAuthInfo {
public:
    struct User {
        QString email;
        std::optional<QString> name;

        bool operator==(const User &) const = default;
    };

    // Nothing when no account is cached; a cache written by another version
    // (no method, or not "zelm") is cleared on the way.
    static std::optional<User> load();
    static void save(const QString &email, const std::optional<QString> &name);
    static void clear();

    static std::optional<User> load(UserDefaults &defaults);
    static void save(UserDefaults &defaults, const QString &email, const std::optional<QString> &name);
    static void clear(UserDefaults &defaults);

    CachedAuthInfo() = delete;
};

} // namespace zelm::auth
