/*
 * Fills one map from identifier keys to display names and answers handle lookups from it. Loading
 * reads the address book, the nickname cache and the contact store in that order, and the later
 * two skip an identifier whose full key is already present. store files a name under its full key
 * and, for long phone numbers, under the last ten digits too; resolve tries the full key before
 * the short one, so the two methods must change together. The loaders and store touch the map
 * without locking and expect the caller to hold m_lock.
 */
#include "readers/contacts/ContactResolver.h"

#include "core/Logger.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "readers/GraphemeText.h"
#include "readers/contacts/ContactMatcher.h"
#include "readers/contacts/ContactStore.h"
#include "readers/contacts/VCardContactStore.h"
#include "readers/sqlite/SqliteConnection.h"
#include "readers/sqlite/SqliteError.h"
#include "readers/sqlite/SqliteStatement.h"

#include <QDir>

#include <plist/plist.h>

#include <array>
#include <memory>

namespace zelm {

namespace {

const Logger logger("ContactResolver");

// Given and family name joined, else nickname, else organization; none when
// all are absent or empty.
std::optional<std::string> displayName(const std::optional<std::string> &first, const std::optional<std::string> &last,
                                       const std::optional<std::string> &nick, const std::optional<std::string> &org)
{
    std::string name;
    // An empty column counts like a null one, so an empty first name with the last name "Smith"
    // gives "Smith" without a leading space.
    if (first && !first->empty())
        name = *first;
    if (last && !last->empty()) {
        if (!name.empty())
            name += ' ';
        name += *last;
    }
    if (name.empty() && nick && !nick->empty())
        name = *nick;
    if (name.empty() && org && !org->empty())
        name = *org;
    if (name.empty())
        return std::nullopt;
    return name;
}

// Lets a unique_ptr own a parsed property list. Only the root may be freed this way; nodes fetched
// from it belong to the tree.
struct PlistDeleter {
    void operator()(plist_t p) const { plist_free(p); }
};

// Strings that are never taken for a name in the scan after "dn". The comparison is exact,
// including letter case.
constexpr std::array<std::string_view, 10> fieldMarkers = {
    "rid", "ai", "ln", "dn", "hid", "fn", "imageFilePath", "contentIsSensitive", "imageName", "NickNameImage",
};

// The view points into the node's own memory, so it is valid only while the tree lives. A missing
// node or one of another type gives none.
std::optional<std::string_view> plistString(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    uint64_t length = 0;
    const char *p = plist_get_string_ptr(node, &length);
    if (!p)
        return std::nullopt;
    return std::string_view(p, static_cast<std::size_t>(length));
}

} // namespace

ContactResolver::ContactResolver(const ReaderLocations &locations, const ContactStore *store)
    : m_addressBook(locations.addressBook), m_nicknameCache(locations.nicknameCache), m_store(store)
{
}

ContactResolver &ContactResolver::shared()
{
    return ServiceRoot::current().instance<ContactResolver>([] {
        return std::make_unique<ContactResolver>(
            ReaderLocations::fromDefaults(UserDefaults::standard(), QDir::homePath()), &VCardContactStore::shared());
    });
}

void ContactResolver::setLocations(const ReaderLocations &locations)
{
    std::lock_guard lock(m_lock);
    // Unchanged paths keep the names already loaded.
    if (locations.addressBook == m_addressBook && locations.nicknameCache == m_nicknameCache)
        return;
    m_addressBook = locations.addressBook;
    m_nicknameCache = locations.nicknameCache;
    m_cache.clear();
    // resolve looks only at this flag, so clearing the map alone would leave it empty for good
    // there.
    m_isLoaded = false;
}

std::string ContactResolver::nameKey(std::string_view identifier)
{
    if (identifier.find('@') != std::string_view::npos)
        return QString::fromUtf8(identifier.data(), static_cast<qsizetype>(identifier.size())).toLower().toStdString();
    std::string out;
    out.reserve(identifier.size());
    for (char c : identifier) {
        // Dropping "+" here, which ContactMatcher::withoutPhonePunctuation keeps, gives "+1 (555)
        // 123-4567" and "15551234567" the same key.
        if (c != ' ' && c != '-' && c != '(' && c != ')' && c != '+')
            out.push_back(c);
    }
    return out;
}

bool ContactResolver::isPhoneLike(std::string_view normalizedKey)
{
    if (normalizedKey.find('@') != std::string_view::npos)
        return false;
    const QString key = QString::fromUtf8(normalizedKey.data(), static_cast<qsizetype>(normalizedKey.size()));
    // Other punctuation is no obstacle, so "555.123.4567" passes, and so does an empty key.
    for (QChar c : key) {
        if (c.isLetter())
            return false;
    }
    return true;
}

void ContactResolver::store(const std::string &name, std::string_view identifier)
{
    const std::string key = nameKey(identifier);
    // This overwrites, so among address-book rows with the same full key the last one read wins.
    // The later sources check for the key before they call.
    m_cache.insert_or_assign(key, name);
    // The ten-digit key lets "+1 555 123 4567" find "(555) 123-4567"; only
    // phone numbers get one, so an e-mail address's digits never name a
    // phone.
    if (!isPhoneLike(key))
        return;
    const QString digits = ContactMatcher::phoneDigits(QString::fromStdString(key));
    // 15551234567 is also filed under 5551234567; a number of nine digits or fewer gets only its
    // full key.
    if (digits.size() >= 10)
        m_cache.insert_or_assign(digits.right(10).toStdString(), name);
}

void ContactResolver::loadContactsFromQuery(sqlite3 *db, const char *sql, int identifierColumn)
{
    // What was read before a failure still counts.
    try {
        SqliteStatement stmt(db, sql);
        while (stmt.step()) {
            const auto identifier = stmt.text(identifierColumn);
            if (!identifier)
                continue;
            // Every query passed in must select first name, last name, nickname and organization
            // as columns 1 to 4, in this order; only the identifier's column can be chosen.
            const auto name = displayName(stmt.text(1), stmt.text(2), stmt.text(3), stmt.text(4));
            if (!name)
                continue;
            store(*name, *identifier);
        }
    } catch (const SqliteError &e) {
        logger.warning(QStringLiteral("The address book cannot be read: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ContactResolver::loadAddressBook()
{
    const SqliteConnection db = SqliteConnection::openReadOnly(m_addressBook.toStdString());
    // A database that does not open is skipped without a warning, and the other sources are still
    // read.
    if (!db.isOpen())
        return;
    loadContactsFromQuery(db.handle(),
                          "SELECT p.ZFULLNUMBER, r.ZFIRSTNAME, r.ZLASTNAME, r.ZNICKNAME, r.ZORGANIZATION\n"
                          "FROM ZABCDPHONENUMBER p\n"
                          "JOIN ZABCDRECORD r ON p.ZOWNER = r.Z_PK\n"
                          "WHERE p.ZFULLNUMBER IS NOT NULL",
                          0);
    // A separate call with its own error handling, so a failed phone query does not keep the
    // e-mail addresses from being read.
    loadContactsFromQuery(db.handle(),
                          "SELECT e.ZADDRESSNORMALIZED, r.ZFIRSTNAME, r.ZLASTNAME, r.ZNICKNAME, r.ZORGANIZATION\n"
                          "FROM ZABCDEMAILADDRESS e\n"
                          "JOIN ZABCDRECORD r ON e.ZOWNER = r.Z_PK\n"
                          "WHERE e.ZADDRESSNORMALIZED IS NOT NULL",
                          0);
}

void ContactResolver::loadNickNameCache()
{
    const SqliteConnection db = SqliteConnection::openReadOnly(m_nicknameCache.toStdString());
    if (!db.isOpen())
        return;
    try {
        SqliteStatement stmt(db.handle(), "SELECT key, value FROM kvtable");
        while (stmt.step()) {
            const auto handle = stmt.text(0);
            if (!handle || stmt.isNull(1))
                continue;
            const auto name = extractDisplayNameFromNicknamePlist(stmt.bytes(1));
            if (!name)
                continue;
            // The address book wins over a shared nickname.
            if (m_cache.contains(nameKey(*handle)))
                continue;
            store(*name, *handle);
        }
    } catch (const SqliteError &e) {
        logger.warning(QStringLiteral("The nickname cache cannot be read: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ContactResolver::loadContactStore()
{
    if (!m_store)
        return;
    try {
        // m_lock is held during this call and is not recursive: a store or visitor that called
        // resolve from here would deadlock.
        m_store->enumerateContacts([this](const Contact &contact) {
            const QString name = ContactMatcher::displayName(contact);
            if (name.isEmpty())
                return;
            const std::string utf8Name = name.toStdString();
            for (const QStringList *list : {&contact.phoneNumbers, &contact.emailAddresses}) {
                for (const QString &value : *list) {
                    const std::string identifier = value.toStdString();
                    // Tested for each number and address, not once per contact, so a person known
                    // from an earlier source can still add further ones.
                    if (m_cache.contains(nameKey(identifier)))
                        continue;
                    store(utf8Name, identifier);
                }
            }
        });
    } catch (const std::exception &) {
        // No access or no store: this source contributes nothing.
    }
}

void ContactResolver::load()
{
    // Set even if the sources give nothing, so that resolve does not read them again for each
    // unknown handle; only loadIfNeeded retries on an empty map. load itself never clears the map,
    // and its callers reach it only while the map is empty.
    m_isLoaded = true;
    loadAddressBook();
    loadNickNameCache();
    loadContactStore();
    logger.debug(QStringLiteral("Loaded %1 contact name keys").arg(m_cache.size()));
}

void ContactResolver::loadIfNeeded()
{
    std::lock_guard lock(m_lock);
    if (m_isLoaded && !m_cache.empty())
        return;
    load();
}

std::optional<std::string> ContactResolver::resolve(std::string_view handle)
{
    const std::string key = nameKey(handle);
    std::lock_guard lock(m_lock);
    // Loading under the lock makes other callers wait for the finished map instead of seeing half
    // of it or loading it twice.
    if (!m_isLoaded)
        load();
    if (auto it = m_cache.find(key); it != m_cache.end())
        return it->second;
    // If "+15551234567" has no entry under 15551234567, the last ten characters, 5551234567, still
    // find a number stored as "(555) 123-4567".
    if (isPhoneLike(key) && GraphemeText::count(key) >= 10) {
        if (auto it = m_cache.find(GraphemeText::right(key, 10)); it != m_cache.end())
            return it->second;
    }
    return std::nullopt;
}

std::optional<std::string> ContactResolver::extractDisplayNameFromNicknamePlist(std::span<const std::uint8_t> data)
{
    // The parser takes a 32-bit length, so a larger record is refused rather than cut short by the
    // cast.
    if (data.empty() || data.size() > UINT32_MAX)
        return std::nullopt;
    plist_t raw = nullptr;
    plist_from_memory(reinterpret_cast<const char *>(data.data()), static_cast<uint32_t>(data.size()), &raw);
    // Ownership is taken before the checks, so every return below frees the tree. A failed parse
    // leaves raw null, which the next test catches.
    const std::unique_ptr<void, PlistDeleter> root(raw);
    if (!raw || plist_get_node_type(raw) != PLIST_DICT)
        return std::nullopt;
    // A keyed archive keeps its keys and values together in this flat array, so the name is found
    // by position after "dn" and not by a dictionary lookup.
    plist_t objects = plist_dict_get_item(raw, "$objects");
    if (!objects || plist_get_node_type(objects) != PLIST_ARRAY)
        return std::nullopt;
    const uint32_t count = plist_array_get_size(objects);
    uint32_t k = 0;
    for (; k < count; ++k) {
        if (plistString(plist_array_get_item(objects, k)) == std::string_view("dn"))
            break;
    }
    // Starts just behind "dn". If that was not found, k already equals count and the loop does not
    // run. From "dn", "hid", "$null", "A", "Ann Lee" the result is "Ann Lee": a marker, a "$"
    // entry and a single character are passed over.
    for (++k; k < count; ++k) {
        const auto s = plistString(plist_array_get_item(objects, k));
        if (!s || s->empty() || s->front() == '$')
            continue;
        bool marker = false;
        for (std::string_view m : fieldMarkers)
            marker = marker || *s == m;
        if (marker || GraphemeText::count(*s) < 2)
            continue;
        // Copied, because the view dies with root on return.
        return std::string(*s);
    }
    return std::nullopt;
}

} // namespace zelm
