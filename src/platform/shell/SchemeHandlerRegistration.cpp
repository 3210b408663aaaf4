/*
 * Makes this application the default handler of one MIME type through desktop entries and
 * mimeapps.list files. ensureRegistered() searches the association lists in order of precedence
 * for the first handler that is really installed, writes this application's own entry if it is
 * unusable, and edits the user's list only when no other handler was found. The entry is written
 * before the list, so the list does not name a missing program. Lookups read the files afresh on
 * each call and keep no cache.
 */
#include "platform/shell/SchemeHandlerRegistration.h"

#include "platform/shell/XdgAutostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace zelm {

namespace {

const QString defaultsGroup = QStringLiteral("[Default Applications]");

// The desktop-file ids listed for `key` in the [Default Applications]
// group of a mimeapps.list, in their order.
QStringList defaultsIn(const QString &path, const QString &key)
{
    QFile file(path);
    // A list that cannot be opened counts as one with no defaults, so the search goes on with the
    // next.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    bool inDefaults = false;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header switches this off, so the same key under another group is
            // ignored.
            inDefaults = line == defaultsGroup;
            continue;
        }
        if (!inDefaults)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 && line.left(equals).trimmed() == key) {
            QStringList entries;
            for (const QString &entry : line.mid(equals + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts))
                if (!entry.trimmed().isEmpty())
                    entries << entry.trimmed();
            // The first line with the key decides, even if it lists nothing. "key=a.desktop;
            // ;b.desktop;" gives a.desktop and b.desktop.
            return entries;
        }
    }
    return {};
}

// The keys of the [Desktop Entry] group of a desktop entry file.
QHash<QString, QString> desktopEntryKeys(const QString &path)
{
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    bool inEntry = false;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as desktop actions, can have an Exec of their own, which must not
            // replace the main one.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Values are kept as written, without unescaping, and the last of several equal keys wins.
        if (inEntry && equals > 0 && !line.startsWith(QLatin1Char('#')))
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

// The program an Exec value starts: its first word, unquoted.
QString execProgram(const QString &exec)
{
    // Unquoted, "zelm %U" gives "zelm". Quoted, "/opt/my app/zelm" followed by %U gives the whole
    // path with its space.
    if (!exec.startsWith(QLatin1Char('"')))
        return exec.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    QString program;
    for (qsizetype i = 1; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        // A backslash makes the next character literal, so an escaped quote does not end the
        // program name. If the closing quote is missing, the rest of the value is taken.
        if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
            program += exec.at(++i);
            continue;
        }
        if (c == QLatin1Char('"'))
            break;
        program += c;
    }
    return program;
}

// Whether `program` (a path, or a name looked up in PATH) can be run.
bool programExists(const QString &program)
{
    // An entry without an Exec value ends up here and so counts as not installed.
    if (program.isEmpty())
        return false;
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo info(program);
        // Folders carry the execute permission too, so isFile() is needed to rule them out.
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// The file of a desktop-file id below one applications folder: the id's
// dashes may stand for subfolders ("vendor-app.desktop" in "vendor/").
QString findEntry(const QString &folder, const QString &id)
{
    const QString direct = folder + QLatin1Char('/') + id;
    if (QFileInfo(direct).isFile())
        return direct;
    // For "a-b-c.desktop" this tries a/b-c.desktop, a/b/c.desktop and then a-b/c.desktop, entering
    // only folders that exist. Each recursion gets a shorter id, so it ends. An id that starts
    // with a dash is not split.
    for (qsizetype dash = id.indexOf(QLatin1Char('-')); dash > 0; dash = id.indexOf(QLatin1Char('-'), dash + 1)) {
        const QString sub = folder + QLatin1Char('/') + id.left(dash);
        if (QFileInfo(sub).isDir()) {
            const QString found = findEntry(sub, id.mid(dash + 1));
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

// `text` with `key=value` in its [Default Applications] group, the rest kept.
QByteArray withDefault(const QByteArray &text, const QString &key, const QString &value)
{
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    // Trailing blank lines go, so the result ends in exactly one newline; an empty text becomes an
    // empty list and yields just the header and the entry.
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    const QString entry = key + QLatin1Char('=') + value + QLatin1Char(';');
    qsizetype group = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).trimmed() == defaultsGroup) {
            group = i;
            break;
        }
    }
    if (group < 0) {
        if (!lines.isEmpty())
            lines << QString();
        lines << defaultsGroup << entry;
    } else {
        // Stays within the group: the scan stops at the next header or at the end of the text.
        qsizetype at = group + 1;
        while (at < lines.size() && !lines.at(at).trimmed().startsWith(QLatin1Char('['))) {
            const QString line = lines.at(at).trimmed();
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            if (equals > 0 && line.left(equals).trimmed() == key) {
                // The key's line names programs that are gone: this one
                // goes first, the others stay behind it.
                QStringList rest;
                for (const QString &other : line.mid(equals + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts))
                    if (other.trimmed() != value && !other.trimmed().isEmpty())
                        rest << other.trimmed() + QLatin1Char(';');
                // With value z.desktop, "key=old.desktop;z.desktop;" becomes
                // "key=z.desktop;old.desktop;", with no duplicate of the value.
                lines[at] = entry + rest.join(QString());
                return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
            }
            ++at;
        }
        // The key was not in the group, so it goes in just before the next header, or at the end
        // of the text.
        lines.insert(at, entry);
    }
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

QStringList pathList(const char *variable, const QString &fallback)
{
    // A variable that is set but empty gets the fallback, like an unset one. Empty parts are
    // dropped, so "/a::/b" gives /a and /b.
    const QString value = QString::fromLocal8Bit(qgetenv(variable));
    return (value.isEmpty() ? fallback : value).split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

} // namespace

SchemeHandlerRegistration::SchemeHandlerRegistration(QString dataHome, QStringList dataDirs, QString configHome,
                                                     QStringList configDirs, QStringList currentDesktops,
                                                     QString executable)
    : m_dataHome(std::move(dataHome)), m_dataDirs(std::move(dataDirs)), m_configHome(std::move(configHome)),
      m_configDirs(std::move(configDirs)), m_currentDesktops(std::move(currentDesktops)),
      m_executable(std::move(executable))
{
}

SchemeHandlerRegistration SchemeHandlerRegistration::forThisApplication()
{
    // Qt honours XDG_DATA_HOME and XDG_CONFIG_HOME for these.
    return SchemeHandlerRegistration(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                                     pathList("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")),
                                     QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                                     pathList("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg")),
                                     pathList("XDG_CURRENT_DESKTOP", QString()), QCoreApplication::applicationFilePath());
}

QString SchemeHandlerRegistration::manualCommand()
{
    return QStringLiteral("xdg-mime default %1 %2").arg(QLatin1String(entryName), QLatin1String(mimeType));
}

QString SchemeHandlerRegistration::applicationsDirectory() const
{
    return m_dataHome + QStringLiteral("/applications");
}

// The order is the precedence that findHandler() relies on: folder first, then desktop prefix,
// with the plain name last. For the desktop GNOME, the config folder gives gnome-mimeapps.list and
// then mimeapps.list before the next folder is tried.
QStringList SchemeHandlerRegistration::associationLists() const
{
    QStringList prefixes;
    for (const QString &desktop : m_currentDesktops)
        if (!desktop.isEmpty())
            prefixes << desktop.toLower() + QLatin1Char('-');
    prefixes << QString();
    QStringList folders{m_configHome};
    folders << m_configDirs << applicationsDirectory();
    for (const QString &dir : m_dataDirs)
        folders << dir + QStringLiteral("/applications");
    QStringList lists;
    for (const QString &folder : std::as_const(folders))
        for (const QString &prefix : std::as_const(prefixes))
            lists << folder + QLatin1Char('/') + prefix + QStringLiteral("mimeapps.list");
    return lists;
}

// Returns the handler and the list that names it, or two empty strings. An id whose entry or
// program is gone is passed over, so a stale default does not hide a working one further down.
std::pair<QString, QString> SchemeHandlerRegistration::findHandler() const
{
    const QString key = QLatin1String(mimeType);
    for (const QString &list : associationLists()) {
        for (const QString &handler : defaultsIn(list, key))
            if (isInstalled(handler))
                return {handler, list};
    }
    return {};
}

QString SchemeHandlerRegistration::entryPath(const QString &desktopId) const
{
    // A slash would let the id point outside the applications folders.
    if (desktopId.isEmpty() || desktopId.contains(QLatin1Char('/')))
        return {};
    // The user's folder comes first, so an entry there replaces a system one with the same id.
    QStringList folders{applicationsDirectory()};
    for (const QString &dir : m_dataDirs)
        folders << dir + QStringLiteral("/applications");
    for (const QString &folder : std::as_const(folders)) {
        const QString found = findEntry(folder, desktopId);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

// Only the first entry found is judged. A user's copy with Hidden=true therefore disables the
// system's entry of the same id, with no fallback to it.
bool SchemeHandlerRegistration::isInstalled(const QString &desktopId) const
{
    const QString path = entryPath(desktopId);
    if (path.isEmpty())
        return false;
    const QHash<QString, QString> keys = desktopEntryKeys(path);
    if (keys.value(QStringLiteral("Hidden")) == QLatin1String("true"))
        return false;
    const QString tryExec = keys.value(QStringLiteral("TryExec"));
    // TryExec is optional: when absent it is not held against the entry, but when present its
    // program must exist as well as that of Exec.
    if (!tryExec.isEmpty() && !programExists(tryExec))
        return false;
    return programExists(execProgram(keys.value(QStringLiteral("Exec"))));
}

QByteArray SchemeHandlerRegistration::entryText() const
{
    QByteArray text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Zelm\n";
    text += "GenericName=AI Assistant\n";
    text += "Comment=Desktop companion for the Zelm AI assistant\n";
    // A path of plain characters stands as it is, as the build target writes
    // it: xdg-mime (xdg-utils 1.1) takes the first word of Exec with any
    // quotes for the program, finds no such program and skips the entry.
    const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+-]+$"));
    // "/opt/zelm/bin/zelm" is written bare, while "/opt/my app/zelm" fails the pattern because of
    // its space and goes through execValue().
    const QString program =
        plain.match(m_executable).hasMatch() ? m_executable : XdgAutostart::execValue(m_executable);
    // The launcher replaces %U with the URLs to open; without it the program would start but not
    // learn which URL was asked for.
    text += "Exec=" + program.toUtf8() + " %U\n";
    text += "Icon=zelm-assistant\n";
    text += "Terminal=false\n";
    text += "Categories=Utility;\n";
    text += "MimeType=" + QByteArray(mimeType) + ";\n";
    text += "StartupNotify=true\n";
    text += "StartupWMClass=zelm-assistant\n";
    return text;
}

SchemeHandlerRegistration::Result SchemeHandlerRegistration::ensureRegistered() const
{
    const QString name = QLatin1String(entryName);
    const auto [handler, associations] = findHandler();
    // findHandler() returns only installed handlers, so a match also means that our entry exists
    // and its program can be run.
    if (handler == name)
        return {Outcome::alreadyRegistered, {}, {}};

    // This app's entry, so that the command that makes it the handler names
    // an entry that exists; one the user already has (the build target's)
    // is kept while its program is there.
    if (!isInstalled(name)) {
        if (!QDir().mkpath(applicationsDirectory()))
            return {Outcome::failed, applicationsDirectory(), {}};
        // QSaveFile writes to a temporary file and puts it in place on commit, so a failure part
        // way leaves any existing entry as it was.
        QSaveFile entry(applicationsDirectory() + QLatin1Char('/') + name);
        if (!entry.open(QIODevice::WriteOnly) || entry.write(entryText()) < 0 || !entry.commit())
            return {Outcome::failed, entry.errorString(), {}};
    }
    // Another working handler is reported with the list that names it, and the lists stay
    // untouched. Our entry is in place by now, so the user can switch to it by hand.
    if (!handler.isEmpty())
        return {Outcome::otherHandler, handler, associations};
    // Named already but its entry was gone: it is there now.
    if (registeredHandler() == name)
        return {Outcome::registered, {}, {}};

    const QString listPath = m_configHome + QStringLiteral("/mimeapps.list");
    QByteArray existing;
    // A missing list simply starts empty. One that exists but cannot be read is a failure, since
    // writing without its content would drop the user's other defaults.
    if (QFile list(listPath); list.exists()) {
        if (!list.open(QIODevice::ReadOnly))
            return {Outcome::failed, list.errorString(), {}};
        existing = list.readAll();
    }
    if (!QDir().mkpath(m_configHome))
        return {Outcome::failed, m_configHome, {}};
    // The plain user list is enough: handler is empty here, so no list of higher precedence named
    // another installed program when it was searched.
    QSaveFile list(listPath);
    // The new text is built from the content read above, and the old list stays in place until
    // commit succeeds.
    if (!list.open(QIODevice::WriteOnly) || list.write(withDefault(existing, QLatin1String(mimeType), name)) < 0
        || !list.commit())
        return {Outcome::failed, list.errorString(), {}};
    return {Outcome::registered, {}, {}};
}

} // namespace zelm
