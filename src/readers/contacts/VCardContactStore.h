#pragma once

#include "core/TaskGuard.h"
#include "readers/contacts/ContactStore.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

namespace zelm {

class UserDefaults;

// The contact store of this platform: a folder of vCard files
// ($XDG_DATA_HOME/contacts by default), every *.vcf / *.vcard file in it
// read in name order. Access is a user setting ("contactsAccessGranted":
// absent = not decided, true = granted, false = refused).
//
// Lives on the main thread; the queries may run on any thread. Parsed cards
// are reused while the folder's files keep their names, sizes and times, so
// a change is seen by the next query.
class VCardContactStore final : public QObject, public ContactStore {
    Q_OBJECT
public:
    static constexpr const char *accessKey = "contactsAccessGranted";
    // Files above this size are skipped: nobody's address book card is that
    // large, and a stray file must not exhaust memory.
    static constexpr qint64 maxFileBytes = 16 * 1024 * 1024;

    // Asks the user for access; answers the decision. Required of the
    // running app, which sets it; without one (tests) an undecided request
    // answers false and stays undecided.
    using AccessPrompt = std::function<QCoro::Task<bool>()>;

    VCardContactStore(QString folder, UserDefaults &defaults, QObject *parent = nullptr);
    ~VCardContactStore() override;

    // The store of the standard user defaults and the default folder;
    // first used on the main thread.
    static VCardContactStore &shared();
    static QString defaultFolder();

    QString folder() const { return m_folder; }
    void setAccessPrompt(AccessPrompt prompt) { m_prompt = std::move(prompt); }
    const AccessPrompt &accessPrompt() const { return m_prompt; }

    AuthorizationStatus authorizationStatus() const override;
    QCoro::Task<bool> requestAccess() override;

    // No desktop setting holds the decision here, so the app lets the user
    // change it (the Permissions page). Asks again whatever was answered
    // before and stores the answer; without a prompt the decision stands.
    QCoro::Task<bool> askAgain();
    // Takes access back: stored as refused. False when it could not be saved.
    bool revokeAccess();

    std::vector<Contact> unifiedContactsMatchingName(const QString &name) const override;
    std::vector<Contact> unifiedContactsMatchingPhoneNumber(const QString &phoneNumber) const override;
    std::vector<Contact> unifiedContactsMatchingEmailAddress(const QString &emailAddress) const override;
    void enumerateContacts(const std::function<void(const Contact &)> &visit) const override;

private:
    struct Snapshot;
    void readSetting();
    // The prompt's answer, stored.
    QCoro::Task<bool> ask();
    // The current cards; throws ContactStoreError.
    std::shared_ptr<const Snapshot> contacts() const;

    QString m_folder;
    UserDefaults &m_defaults;
    AccessPrompt m_prompt;
    std::atomic<AuthorizationStatus> m_status{AuthorizationStatus::notDetermined};
    mutable std::mutex m_cacheLock;
    mutable std::shared_ptr<const Snapshot> m_cache;
    TaskGuard m_guard;
};

} // namespace zelm
