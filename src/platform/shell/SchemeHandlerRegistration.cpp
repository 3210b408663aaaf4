#include "platform/shell/SchemeHandlerRegistration.h"

#include "platform/shell/XdgAutostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace zelm {

namespace {

const QString defaultsGroup = QStringLiteral("[Default Applications]");

// The value of `key` in the [Default Applications] group of a mimeapps.list.
QString defaultIn(const QString &path, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    bool inDefaults = false;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inDefaults = line == defaultsGroup;
            continue;
        }
        if (!inDefaults)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 && line.left(equals).trimmed() == key) {
            const QStringList entries = line.mid(equals + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
            return entries.isEmpty() ? QString() : entries.first().trimmed();
        }
    }
    return {};
}

// `text` with `key=value` in its [Default Applications] group, the rest kept.
QByteArray withDefault(const QByteArray &text, const QString &key, const QString &value)
{
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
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
        qsizetype at = group + 1;
        while (at < lines.size() && !lines.at(at).trimmed().startsWith(QLatin1Char('[')))
            ++at;
        lines.insert(at, entry);
    }
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

QStringList pathList(const char *variable, const QString &fallback)
{
    const QString value = QString::fromLocal8Bit(qgetenv(variable));
    return (value.isEmpty() ? fallback : value).split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

} // namespace

SchemeHandlerRegistration::SchemeHandlerRegistration(QString dataHome, QStringList dataDirs, QString configHome,
                                                     QStringList configDirs, QString executable)
    : m_dataHome(std::move(dataHome)), m_dataDirs(std::move(dataDirs)), m_configHome(std::move(configHome)),
      m_configDirs(std::move(configDirs)), m_executable(std::move(executable))
{
}

SchemeHandlerRegistration SchemeHandlerRegistration::forThisApplication()
{
    // Qt honours XDG_DATA_HOME and XDG_CONFIG_HOME for these.
    return SchemeHandlerRegistration(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                                     pathList("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")),
                                     QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                                     pathList("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg")),
                                     QCoreApplication::applicationFilePath());
}

QString SchemeHandlerRegistration::manualCommand()
{
    return QStringLiteral("xdg-mime default %1 %2").arg(QLatin1String(entryName), QLatin1String(mimeType));
}

QString SchemeHandlerRegistration::applicationsDirectory() const
{
    return m_dataHome + QStringLiteral("/applications");
}

QString SchemeHandlerRegistration::registeredHandler() const
{
    const QString key = QLatin1String(mimeType);
    QStringList lists{m_configHome + QStringLiteral("/mimeapps.list")};
    for (const QString &dir : m_configDirs)
        lists << dir + QStringLiteral("/mimeapps.list");
    lists << applicationsDirectory() + QStringLiteral("/mimeapps.list");
    for (const QString &dir : m_dataDirs)
        lists << dir + QStringLiteral("/applications/mimeapps.list");
    for (const QString &list : lists) {
        const QString handler = defaultIn(list, key);
        if (!handler.isEmpty())
            return handler;
    }
    return {};
}

bool SchemeHandlerRegistration::entryExists(const QString &name) const
{
    if (QFile::exists(applicationsDirectory() + QLatin1Char('/') + name))
        return true;
    for (const QString &dir : m_dataDirs)
        if (QFile::exists(dir + QStringLiteral("/applications/") + name))
            return true;
    return false;
}

QByteArray SchemeHandlerRegistration::entryText() const
{
    QByteArray text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Zelm\n";
    text += "GenericName=AI Assistant\n";
    text += "Comment=Desktop companion for the Zelm AI assistant\n";
    text += "Exec=" + XdgAutostart::execValue(m_executable).toUtf8() + " %U\n";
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
    const QString handler = registeredHandler();
    if (!handler.isEmpty() && handler != name)
        return {Outcome::otherHandler, handler};
    if (handler == name && entryExists(name))
        return {Outcome::alreadyRegistered, {}};

    // An entry the user already has (the build target's) is kept.
    if (!entryExists(name)) {
        if (!QDir().mkpath(applicationsDirectory()))
            return {Outcome::failed, applicationsDirectory()};
        QSaveFile entry(applicationsDirectory() + QLatin1Char('/') + name);
        if (!entry.open(QIODevice::WriteOnly) || entry.write(entryText()) < 0 || !entry.commit())
            return {Outcome::failed, entry.errorString()};
    }
    if (handler == name)
        return {Outcome::registered, {}};

    const QString listPath = m_configHome + QStringLiteral("/mimeapps.list");
    QByteArray existing;
    if (QFile list(listPath); list.exists()) {
        if (!list.open(QIODevice::ReadOnly))
            return {Outcome::failed, list.errorString()};
        existing = list.readAll();
    }
    if (!QDir().mkpath(m_configHome))
        return {Outcome::failed, m_configHome};
    QSaveFile list(listPath);
    if (!list.open(QIODevice::WriteOnly) || list.write(withDefault(existing, QLatin1String(mimeType), name)) < 0
        || !list.commit())
        return {Outcome::failed, list.errorString()};
    return {Outcome::registered, {}};
}

} // namespace zelm
