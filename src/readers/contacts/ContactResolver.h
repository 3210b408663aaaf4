#pragma once

#include "readers/ReaderLocations.h"

#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;

namespace zelm {

class ContactStore;

// Names the phone numbers and e-mail addresses of Messages handles from
// three sources, read once into one map: the address-book database, the
// Messages nickname cache and the contact store (in that order; for a full
// key the earlier source wins). Never fails: a source that cannot be read
// contributes what it gave before failing, if anything. Thread-safe; the
// Messages reader calls it from its worker.
class ContactResolver {
public:
    // Reads the address book and nickname cache of `locations`; `store` may
    // be null.
    ContactResolver(const ReaderLocations &locations, const ContactStore *store);

    // First used on the main thread (it creates the contact store).
    static ContactResolver &shared();

    // Other databases: the names are loaded again on next use.
    void setLocations(const ReaderLocations &locations);

    // Loads the sources when they were never loaded, and loads them again
    // when the last load found no name at all (access may have been granted
    // since). The Messages reader calls it once per tool call.
    void loadIfNeeded();

    // The display name of a handle as the Messages database stores it (with
    // or without "+", spaces, dashes or brackets; e-mail addresses in any
    // case), or none. Loads on first use, never reloads.
    std::optional<std::string> resolve(std::string_view handle);

    // The key of a name: e-mail addresses lower-cased; anything else
    // without " ", "-", "(", ")" and "+".
    static std::string nameKey(std::string_view identifier);
    // A normalized key that can be a phone number: no "@" and no letters.
    static bool isPhoneLike(std::string_view normalizedKey);
    // The display name in a nickname-cache record (a keyed archive's
    // property list), or none.
    static std::optional<std::string> extractDisplayNameFromNicknamePlist(std::span<const std::uint8_t> data);

private:
    void load();
    void loadAddressBook();
    void loadNickNameCache();
    void loadContactStore();
    void loadContactsFromQuery(sqlite3 *db, const char *sql, int identifierColumn);
    void store(const std::string &name, std::string_view identifier);

    QString m_addressBook;
    QString m_nicknameCache;
    const ContactStore *m_store;
    std::mutex m_lock;
    std::unordered_map<std::string, std::string> m_cache;
    bool m_isLoaded = false;
};

} // namespace zelm
