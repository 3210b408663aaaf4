/*
 * Answers contact queries from a folder of vCard files, behind an access setting. The setting is
 * mirrored in the atomic m_status, which readSetting refreshes at construction, on a change signal
 * and after a decision is stored, so a query on another thread need not touch the defaults. Each
 * query calls contacts(), which checks the status and the folder, then reuses the cached snapshot
 * or parses the files again. The query walks the snapshot it was given without holding the cache
 * lock.
 */
#include "readers/contacts/VCardContactStore.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "readers/contacts/ContactMatcher.h"
#include "readers/contacts/VCardParser.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace zelm {

namespace {
const Logger logger("VCardContactStore");

// What the cache compares to notice a changed file; the contents themselves are not compared.
struct FileStamp {
    QString name;
    qint64 size = 0;
    qint64 modified = 0;
    bool operator==(const FileStamp &) const = default;
};
} // namespace

// Filled by one thread and shared as const from then on. A query holding one keeps it alive while
// another thread replaces the cache.
struct VCardContactStore::Snapshot {
    std::vector<FileStamp> files;
    std::vector<Contact> contacts;
};

VCardContactStore::VCardContactStore(QString folder, UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_folder(std::move(folder)), m_defaults(defaults)
{
    readSetting();
    connectGuarded(&m_defaults, &UserDefaults::changed, this, logger, "VCardContactStore::accessSettingChanged",
                   [this](const QString &key) {
                       // The defaults announce changes of other keys too; only this one affects
                       // the status.
                       if (key == QLatin1String(accessKey))
                           readSetting();
                   });
}

VCardContactStore::~VCardContactStore() = default;

VCardContactStore &VCardContactStore::shared()
{
    return ServiceRoot::current().instance<VCardContactStore>(
        [] { return std::make_unique<VCardContactStore>(defaultFolder(), UserDefaults::standard()); });
}

QString VCardContactStore::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/contacts");
}

void VCardContactStore::readSetting()
{
    const auto granted = m_defaults.boolValue(QLatin1String(accessKey));
    // An unset key means undecided and not refused: requestAccess prompts for the first and
    // answers false at once for the second.
    m_status = !granted ? AuthorizationStatus::notDetermined
                        : (*granted ? AuthorizationStatus::authorized : AuthorizationStatus::denied);
}

ContactStore::AuthorizationStatus VCardContactStore::authorizationStatus() const { return m_status; }

QCoro::Task<bool> VCardContactStore::requestAccess()
{
    const auto status = authorizationStatus();
    // A stored decision, a refusal included, is answered without a prompt; askAgain is the way to
    // change it.
    if (status != AuthorizationStatus::notDetermined)
        co_return status == AuthorizationStatus::authorized;
    if (!m_prompt)
        co_return false;
    auto asking = ask();
    const bool granted = co_await asking;
    co_return granted;
}

QCoro::Task<bool> VCardContactStore::askAgain()
{
    if (!m_prompt)
        co_return authorizationStatus() == AuthorizationStatus::authorized;
    auto asking = ask();
    const bool granted = co_await asking;
    co_return granted;
}

QCoro::Task<bool> VCardContactStore::ask()
{
    auto life = m_guard.life();
    auto prompt = m_prompt();
    const bool granted = co_await prompt;
    // The prompt can stay open longer than the store lives, so no member may be used between the
    // await and this check.
    life.check();
    // When saving fails, the exception skips readSetting below, so an answer that was not stored
    // is not taken over here.
    if (!m_defaults.set(QLatin1String(accessKey), granted))
        throw ContactStoreError(ContactStoreError::Kind::Failed, "The contacts access decision could not be saved: " +
                                                                     m_defaults.lastError().toStdString());
    // Read back at once, so the status is already right when the caller gets the answer, however
    // the change signal is delivered.
    readSetting();
    co_return granted;
}

bool VCardContactStore::revokeAccess()
{
    if (!m_defaults.set(QLatin1String(accessKey), false)) {
        logger.warning(
            QStringLiteral("The contacts access decision could not be saved: %1").arg(m_defaults.lastError()));
        return false;
    }
    readSetting();
    return true;
}

// Returns the cached snapshot when the folder's listing is unchanged, otherwise parses all its
// files and caches the result. Access is checked on each call, so a revoked permission also blocks
// cards that are already in memory.
std::shared_ptr<const VCardContactStore::Snapshot> VCardContactStore::contacts() const
{
    if (m_status.load() != AuthorizationStatus::authorized)
        throw ContactStoreError(ContactStoreError::Kind::NotAuthorized, "Contacts access has not been granted.");

    const QFileInfo folderInfo(m_folder);
    if (!folderInfo.exists())
        throw ContactStoreError(ContactStoreError::Kind::Unavailable,
                                "The contacts folder " + m_folder.toStdString() +
                                    " does not exist. Export the address book as vCard (.vcf) files into it.");
    QDir dir(m_folder);
    if (!folderInfo.isDir() || !folderInfo.isReadable() || !dir.isReadable())
        throw ContactStoreError(ContactStoreError::Kind::Unavailable,
                                "The contacts folder " + m_folder.toStdString() +
                                    " cannot be read. Make it and its .vcf files readable for this user.");

    // Sorting by name gives the contacts a stable order and lets the stamps be compared as plain
    // lists. The patterns ignore case, so "A.VCF" is found as well.
    const QFileInfoList entries = dir.entryInfoList({QStringLiteral("*.vcf"), QStringLiteral("*.vcard")},
                                                    QDir::Files | QDir::Readable, QDir::Name);
    std::vector<FileStamp> stamps;
    stamps.reserve(static_cast<std::size_t>(entries.size()));
    for (const QFileInfo &e : entries)
        stamps.push_back({e.fileName(), e.size(), e.lastModified().toMSecsSinceEpoch()});

    {
        // The lock covers the comparison and not the parsing below, so a slow parse does not hold
        // up other queries. Two threads may therefore parse the same files at once; the later one
        // to finish sets the cache.
        std::lock_guard lock(m_cacheLock);
        if (m_cache && m_cache->files == stamps)
            return m_cache;
    }

    auto snapshot = std::make_shared<Snapshot>();
    // The stamps were taken before the files are read, so a file changed during the read differs
    // at the next query and is parsed again.
    snapshot->files = stamps;
    for (const QFileInfo &e : entries) {
        // A skipped file keeps its stamp in the snapshot, so the warning is not repeated for each
        // query while the folder stays the same.
        if (e.size() > maxFileBytes) {
            logger.warning(QStringLiteral("Skipping an oversized contacts file (%1 bytes)").arg(e.size()));
            continue;
        }
        QFile file(e.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            logger.warning(QStringLiteral("Skipping an unreadable contacts file: %1").arg(file.errorString()));
            continue;
        }
        // The limit is applied again, as the file may have grown since it was listed.
        const QByteArray data = file.read(maxFileBytes);
        auto cards = VCardParser::parse(data, e.fileName());
        for (auto &c : cards)
            snapshot->contacts.push_back(std::move(c));
    }

    std::lock_guard lock(m_cacheLock);
    m_cache = snapshot;
    return snapshot;
}

std::vector<Contact> VCardContactStore::unifiedContactsMatchingName(const QString &name) const
{
    const auto snapshot = contacts();
    const QStringList tokens = ContactMatcher::nameTokens(name);
    std::vector<Contact> out;
    for (const Contact &c : snapshot->contacts) {
        if (ContactMatcher::matchesName(c, tokens))
            out.push_back(c);
    }
    return out;
}

std::vector<Contact> VCardContactStore::unifiedContactsMatchingPhoneNumber(const QString &phoneNumber) const
{
    const auto snapshot = contacts();
    std::vector<Contact> out;
    for (const Contact &c : snapshot->contacts) {
        for (const QString &p : c.phoneNumbers) {
            if (ContactMatcher::phoneNumbersMatch(p, phoneNumber)) {
                out.push_back(c);
                // One matching number is enough; going on would list a contact with two matching
                // numbers twice.
                break;
            }
        }
    }
    return out;
}

std::vector<Contact> VCardContactStore::unifiedContactsMatchingEmailAddress(const QString &emailAddress) const
{
    const auto snapshot = contacts();
    std::vector<Contact> out;
    for (const Contact &c : snapshot->contacts) {
        for (const QString &e : c.emailAddresses) {
            if (ContactMatcher::emailAddressesMatch(e, emailAddress)) {
                out.push_back(c);
                break;
            }
        }
    }
    return out;
}

void VCardContactStore::enumerateContacts(const std::function<void(const Contact &)> &visit) const
{
    // The local pointer keeps the cards alive during the visits. No lock is held by then, so the
    // visitor may query this store itself.
    const auto snapshot = contacts();
    for (const Contact &c : snapshot->contacts)
        visit(c);
}

} // namespace zelm

#include "moc_VCardContactStore.cpp"
