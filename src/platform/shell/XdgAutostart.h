#pragma once

#include <QString>

#include <stdexcept>

namespace zelm {

// The desktop refused to change the login item (the folder or file could not
// be written or removed). `what()` is the system's description.
class AutostartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Launch at login through an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<name>.desktop). Holds no state besides its
// paths, so it may be used from a worker thread; the entry file is the only
// truth about whether the application is registered.
class XdgAutostart {
public:
    // `executable` is the program the desktop starts at login.
    XdgAutostart(QString autostartDirectory, QString fileName, QString executable);

    // $XDG_CONFIG_HOME/autostart, "zelm-assistant.desktop", this program.
    static XdgAutostart forThisApplication();
    static QString defaultDirectory();

    QString filePath() const;

    // True when our entry exists, is a desktop entry that starts something,
    // and is not switched off (Hidden=true, X-GNOME-Autostart-enabled=false).
    bool isEnabled() const;
    // Writes the entry atomically (true) or removes it (false). Throws
    // AutostartError with the system's description on failure.
    void setEnabled(bool enabled) const;

    // The entry's text (exposed for tests of the quoting).
    QByteArray entryText() const;
    // The Exec value for one program path, quoted as desktop entries require.
    static QString execValue(const QString &program);

private:
    QString m_directory;
    QString m_fileName;
    QString m_executable;
};

} // namespace zelm
