#pragma once

#include <QString>
#include <QStringList>

namespace zelm {

// The user's own desktop entry and its claim on "zelm-assistant:" addresses,
// which the browser's hand-back at the end of a sign-in needs: with no
// handler registered the desktop has nowhere to send it. When none is
// registered, writes the entry into the user's applications folder
// ($XDG_DATA_HOME/applications) and makes it the default handler in the
// user's mimeapps.list ($XDG_CONFIG_HOME), as the install-desktop-entry
// build target does. A handler another program registered is left as it is
// and reported. Holds only paths; any thread.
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
        // Another entry is the registered handler; nothing was changed.
        otherHandler,
        // The entry or the association could not be written.
        failed,
    };
    struct Result {
        Outcome outcome = Outcome::failed;
        // The registered handler's entry (otherHandler), or what failed.
        QString detail;
    };

    // `dataDirs` and `configDirs` are the system folders after the user's
    // own (XDG_DATA_DIRS, XDG_CONFIG_DIRS); `executable` the program the
    // entry starts.
    SchemeHandlerRegistration(QString dataHome, QStringList dataDirs, QString configHome, QStringList configDirs,
                              QString executable);
    // The XDG folders of this session and this program.
    static SchemeHandlerRegistration forThisApplication();

    Result ensureRegistered() const;

    // The handler the desktop would pick from the mimeapps.list files, in
    // their order of precedence; empty when none names one.
    QString registeredHandler() const;
    // The entry this writes (exposed for tests of the quoting).
    QByteArray entryText() const;

private:
    bool entryExists(const QString &name) const;
    QString applicationsDirectory() const;

    QString m_dataHome;
    QStringList m_dataDirs;
    QString m_configHome;
    QStringList m_configDirs;
    QString m_executable;
};

} // namespace zelm
