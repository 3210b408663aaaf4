/*
 * Builds the set of paths the readers open. The Mac layout under the home folder is filled in
 * first, then non-empty user settings replace single paths, so each path has a value even when
 * nothing is configured. The same home folder serves to expand a leading "~" on the way in and to
 * shorten paths again for display.
 */
#include "readers/ReaderLocations.h"

#include "core/UserDefaults.h"

namespace zelm {

ReaderLocations ReaderLocations::underHome(const QString &home)
{
    ReaderLocations l;
    l.home = home;
    l.messagesDatabase = home + QStringLiteral("/Library/Messages/chat.db");
    l.messagesAttachments = home + QStringLiteral("/Library/Messages/Attachments");
    l.addressBook = home + QStringLiteral("/Library/Application Support/AddressBook/AddressBook-v22.abcddb");
    l.nicknameCache = home + QStringLiteral("/Library/Messages/NickNameCache/pendingNicknamesKeyStore.db");
    return l;
}

ReaderLocations ReaderLocations::fromDefaults(const UserDefaults &defaults, const QString &home)
{
    ReaderLocations l = underHome(home);
    const auto read = [&](const char *key, QString &into) {
        const QString value = defaults.stringValue(QLatin1String(key), QString());
        if (value.isEmpty())
            return;
        // Only "~" alone or before a slash is expanded: with home "/home/u", "~/chat.db" becomes
        // "/home/u/chat.db", while "~bob/chat.db" is kept as written.
        if (value == QLatin1String("~"))
            into = home;
        else if (value.startsWith(QLatin1String("~/")))
            into = home + value.mid(1);
        else
            into = value;
    };
    read(messagesDatabaseKey, l.messagesDatabase);
    read(messagesAttachmentsKey, l.messagesAttachments);
    read(addressBookKey, l.addressBook);
    read(nicknameCacheKey, l.nicknameCache);
    return l;
}

bool ReaderLocations::isLocationKey(const QString &key)
{
    for (const char *k : {messagesDatabaseKey, messagesAttachmentsKey, addressBookKey, nicknameCacheKey}) {
        if (key == QLatin1String(k))
            return true;
    }
    return false;
}

QString ReaderLocations::forDisplay(const QString &path) const
{
    // The slash keeps sibling folders out: with home "/home/u", "/home/u/x" becomes "~/x" but
    // "/home/user2/x" stays whole.
    if (!home.isEmpty() && (path == home || path.startsWith(home + QLatin1Char('/'))))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

} // namespace zelm
