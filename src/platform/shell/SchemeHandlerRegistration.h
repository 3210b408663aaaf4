#pragma once

#include <QString>
#include <QStringList>

#include <utility>

namespace zelm {

// The user's own desktop entry and its claim on "zelm-assistant:" addresses,
// which the browser's hand-back at the end of a sign-in needs: with no
// handler registered the desktop has nowhere to send it. Writes the entry
// into the user's applications folder ($XDG_DATA_HOME/applications) when it
// is not there, so `xdg-mime default zelm-assistant.desktop ...` always names
// an entry that exists; when no installed program handles the addresses,
// makes it the default handler in the user's mimeapps.list
// ($XDG_CONFIG_HOME), as the install-desktop-entry build target does. A
// handler another installed program registered is left as it is and
// reported; a default whose program is gone does not count. Holds only
// paths; any thread.
class SchemeHandlerRegistration {
public:
    static constexpr const char *mimeType = "x-scheme-handler/zelm-assistant";
    static constexpr const char *entryName = "zelm-assistant.desktop";
    // What the user runs to make this app the handler by hand.
    static QString manualCommand();

    enum class Outcome {
        // This app's entry is the registered handler already.
        alreadyRegistered,
        // Nothing was registered: this app's entry is now.
        registered,
        // Another installed entry is the registered handler; it stays (this
        // app's entry is written beside it).
        otherHandler,
        // The entry or the association could not be written.
        failed,
    };
    struct Result {
        Outcome outcome = Outcome::failed;
        // The registered handler's entry (otherHandler), or what failed.
        QString detail;
        // otherHandler: the mimeapps.list that names it.
        QString associations;
    };

    // `dataDirs` and `configDirs` are the system folders after the user's
    // own (XDG_DATA_DIRS, XDG_CONFIG_DIRS); `currentDesktops` the names of
    // this desktop (XDG_CURRENT_DESKTOP), whose own mimeapps.list files come
    // first; `executable` the program the entry starts.
    SchemeHandlerRegistration(QString dataHome, QStringList dataDirs, QString configHome, QStringList configDirs,
                              QStringList currentDesktops, QString executable);
    // The XDG folders of this session and this program.
    static SchemeHandlerRegistration forThisApplication();

    Result ensureRegistered() const;

    // The handler the desktop would pick from the mimeapps.list files, in
    // the freedesktop order of precedence (the desktop's own lists before
    // the plain ones, the user's before the system's): the first listed
    // default that is installed; empty when none is.
    QString registeredHandler() const { return findHandler().first; }
    // Whether the entry of that desktop-file id is installed: found in an
    // applications folder, not hidden, its program there.
    bool isInstalled(const QString &desktopId) const;
    // The entry this writes (exposed for tests of the quoting).
    QByteArray entryText() const;

private:
    // The registered handler and the mimeapps.list that names it.
    std::pair<QString, QString> findHandler() const;
    // The file of a desktop-file id, searched as the desktop does; empty
    // when there is none.
    QString entryPath(const QString &desktopId) const;
    QString applicationsDirectory() const;
    // The mimeapps.list files in their order of precedence.
    QStringList associationLists() const;

    QString m_dataHome;
    QStringList m_dataDirs;
    QString m_configHome;
    QStringList m_configDirs;
    QStringList m_currentDesktops;
    QString m_executable;
};

} // namespace zelm
