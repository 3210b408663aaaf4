#pragma once

#include <QString>

namespace zelm {

class UserDefaults;

// Where the readers find the Messages data and the names for its handles.
// On this platform these are copies (or a mount) of a Mac's folders, so each
// is a user setting; an unset or empty setting means the Mac's layout under
// the home folder. A setting may start with "~/".
struct ReaderLocations {
    static constexpr const char *messagesDatabaseKey = "messagesDatabasePath";
    static constexpr const char *messagesAttachmentsKey = "messagesAttachmentsPath";
    static constexpr const char *addressBookKey = "addressBookPath";
    static constexpr const char *nicknameCacheKey = "nicknameCachePath";

    QString home;                // stands for "~" in stored attachment paths
    QString messagesDatabase;    // chat.db
    QString messagesAttachments; // the folder attachments are confined to
    QString addressBook;         // AddressBook-v22.abcddb
    QString nicknameCache;       // pendingNicknamesKeyStore.db

    // The Mac's layout under `home`.
    static ReaderLocations underHome(const QString &home);
    // The settings of `defaults`, each falling back to underHome(home).
    static ReaderLocations fromDefaults(const UserDefaults &defaults, const QString &home);
    static bool isLocationKey(const QString &key);

    // `path` with the home folder written as "~", for messages to the user
    // that should not carry the account name.
    QString forDisplay(const QString &path) const;

    bool operator==(const ReaderLocations &) const = default;
};

} // namespace zelm
