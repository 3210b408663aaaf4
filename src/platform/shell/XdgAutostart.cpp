/*
 * Registers the program for launch at login by writing or deleting one desktop entry, and tells
 * whether it is registered by parsing that entry again. When enabling, entryText() builds the
 * whole content, with the program path passed through execValue(), and setEnabled() replaces the
 * file in one step. Nothing is cached: isEnabled() opens the file on each call, so it also sees
 * changes made from outside.
 */
#include "platform/shell/XdgAutostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace zelm {

namespace {

// Desktop entry keys are case-sensitive; only the [Desktop Entry] group counts.
QMap<QString, QString> readMainGroup(const QByteArray &text)
{
    QMap<QString, QString> keys;
    bool inMain = false;
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header turns collection off, so an Exec line in a later group cannot
            // replace the main one.
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // An index of 0 means an empty key and -1 means no equals sign at all; both kinds of line
        // are skipped.
        if (!inMain || eq <= 0)
            continue;
        // Only the first equals sign splits the line, so a value may contain more of them. A
        // repeated key keeps its last value.
        keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return keys;
}

} // namespace

XdgAutostart::XdgAutostart(QString autostartDirectory, QString fileName, QString executable)
    : m_directory(std::move(autostartDirectory)), m_fileName(std::move(fileName)), m_executable(std::move(executable))
{
}

QString XdgAutostart::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

XdgAutostart XdgAutostart::forThisApplication()
{
    return XdgAutostart(defaultDirectory(), QStringLiteral("zelm-assistant.desktop"),
                        QCoreApplication::applicationFilePath());
}

QString XdgAutostart::filePath() const
{
    return m_directory + QLatin1Char('/') + m_fileName;
}

QString XdgAutostart::execValue(const QString &program)
{
    // Quoted argument: `"`, `` ` ``, `$` and `\` escaped with a backslash;
    // then the string-level escape doubles every backslash, and `%` is
    // written `%%` so it is not taken for a field code.
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // This must run before the control characters are replaced, or the backslashes added there
    // would be doubled too. A dollar sign has one backslash before it after the loop and two after
    // this line; a single backslash in the path ends up as four.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    // Control characters would end the line (and start another key).
    quoted.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    quoted.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    quoted.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray XdgAutostart::entryText() const
{
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=Zelm Assistant\n");
    text += QStringLiteral("Exec=") + execValue(m_executable) + QLatin1Char('\n');
    text += QStringLiteral("Icon=zelm-assistant\n");
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

bool XdgAutostart::isEnabled() const
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto keys = readMainGroup(file.read(64 * 1024));
    if (keys.value(QStringLiteral("Type")) != QLatin1String("Application"))
        return false;
    if (keys.value(QStringLiteral("Exec")).isEmpty())
        return false;
    if (keys.value(QStringLiteral("Hidden")) == QLatin1String("true"))
        return false;
    if (keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false"))
        return false;
    return true;
}

void XdgAutostart::setEnabled(bool enabled) const
{
    if (enabled) {
        if (!QDir().mkpath(m_directory))
            throw AutostartError("Could not create the autostart folder " + m_directory.toStdString());
        // QSaveFile writes to a temporary file and renames it on commit, so a failure leaves the
        // earlier entry as it was. A failed write also makes commit() return false, so the check
        // below covers both.
        QSaveFile file(filePath());
        if (!file.open(QIODevice::WriteOnly))
            throw AutostartError(file.errorString().toStdString());
        file.write(entryText());
        if (!file.commit())
            throw AutostartError(file.errorString().toStdString());
        return;
    }
    QFile file(filePath());
    // exists() follows links and is false for a dangling one, so the second test lets such a link
    // be removed too. With no entry at all there is nothing to do, and that is no error.
    if (!QFileInfo::exists(filePath()) && !QFileInfo(filePath()).isSymLink())
        return;
    if (!file.remove())
        throw AutostartError(file.errorString().toStdString());
}

} // namespace zelm
