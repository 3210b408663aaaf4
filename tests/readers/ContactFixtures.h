#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelm::test {

// The address-book database at <home>/Library/Application Support/
// AddressBook/AddressBook-v22.abcddb.
class AddressBookFixture {
public:
    struct Person {
        std::optional<std::string> first{}, last{}, nickname{}, organization{};
        std::vector<std::string> phones{};
        std::vector<std::string> emails{}; // normalized addresses
    };
    static void write(const QString &home, const std::vector<Person> &people);
};

// The Messages nickname cache: kvtable(key, value) with property-list
// records written by libplist.
class NicknameCacheFixture {
public:
    // A keyed-archive record whose object table is `objects` (strings).
    static std::vector<std::uint8_t> record(const std::vector<std::string> &objects, bool binary = true);
    // A shared nickname record for a display name, laid out like Messages'.
    static std::vector<std::uint8_t> nicknameRecord(const std::string &displayName);
    static void write(const QString &home, const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> &rows);
};

// Writes a vCard file into a folder (created when missing).
void writeVCardFile(const QString &folder, const QString &fileName, const std::string &content);

} // namespace zelm::test
