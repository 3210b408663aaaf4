// The claim on "zelm-assistant:" addresses against the association files a
// desktop really has, in a private home: which default counts (the desktop's
// own lists first, a default whose program is gone does not), that this
// app's entry is written even when another program keeps the addresses, and
// that xdg-mime, asked in the same home, names the handler this found.
#include "platform/shell/SchemeHandlerRegistration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelm {
namespace {

using Outcome = SchemeHandlerRegistration::Outcome;

const char *const scheme = "x-scheme-handler/zelm-assistant";

class Home {
public:
    Home()
    {
        for (const char *dir : {"config", "data/applications", "sysconfig", "sysdata/applications"})
            QDir().mkpath(path(dir));
    }
    QString path(const QString &relative) const { return m_dir.path() + QLatin1Char('/') + relative; }
    void write(const QString &relative, const QByteArray &text) const
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QByteArray read(const QString &relative) const
    {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    SchemeHandlerRegistration registration() const
    {
        return SchemeHandlerRegistration(path(QStringLiteral("data")), {path(QStringLiteral("sysdata"))},
                                         path(QStringLiteral("config")), {path(QStringLiteral("sysconfig"))},
                                         {QStringLiteral("ZelmTest")}, QCoreApplication::applicationFilePath());
    }
    // xdg-mime run in this home, as the desktop "ZelmTest"; none when it is
    // not installed.
    std::optional<QString> xdgMime(const QStringList &arguments) const
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
        if (program.isEmpty())
            return std::nullopt;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"KDE_FULL_SESSION", "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID",
                                 "MATE_DESKTOP_SESSION_ID", "DESKTOP_SESSION", "XDG_MENU_PREFIX", "XDG_SESSION_DESKTOP"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), path(QStringLiteral("sysconfig")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), path(QStringLiteral("sysdata")));
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("ZelmTest"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        if (!process.waitForFinished(30000))
            return QString();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

private:
    QTemporaryDir m_dir;
};

QByteArray entry(const QByteArray &exec, const QByteArray &more = {})
{
    return "[Desktop Entry]\nType=Application\nName=Other\nExec=" + exec + " %u\nMimeType=" + scheme + ";\n" + more;
}

QByteArray defaults(const QByteArray &handlers)
{
    return "[Default Applications]\ntext/plain=editor.desktop;\n" + QByteArray(scheme) + "=" + handlers + "\n";
}

struct Case {
    const char *name;
    // Relative path and contents of each file in the home.
    std::vector<std::pair<QString, QByteArray>> files;
    Outcome outcome;
    // The handler afterwards, as this finds it.
    const char *handler;
    // Whether xdg-mime (1.1.3 reads only the first id of a list and never
    // a Hidden key) is expected to agree.
    bool xdgMimeAgrees = true;
    // Whether `xdg-mime default` (which writes the user's plain list) then
    // makes this app the handler: not over the desktop's own list.
    bool commandWorks = true;
};

TEST(SchemeHandlerRegistration, FollowsTheDesktopsOrderAndCountsOnlyInstalledHandlers)
{
    const QString userList = QStringLiteral("config/mimeapps.list");
    const QString desktopList = QStringLiteral("config/zelmtest-mimeapps.list");
    const QString other = QStringLiteral("data/applications/other.desktop");
    const Case cases[] = {
        {"nothing registered", {}, Outcome::registered, "zelm-assistant.desktop"},
        {"another installed program", {{other, entry("/bin/sh")}, {userList, defaults("other.desktop;")}},
         Outcome::otherHandler, "other.desktop"},
        {"a default whose entry is gone", {{userList, defaults("gone.desktop;")}}, Outcome::registered,
         "zelm-assistant.desktop"},
        {"a default whose program is gone",
         {{other, entry("/nonexistent/other-app")}, {userList, defaults("other.desktop;")}}, Outcome::registered,
         "zelm-assistant.desktop"},
        {"a program found in PATH", {{other, entry("sh")}, {userList, defaults("other.desktop;")}},
         Outcome::otherHandler, "other.desktop"},
        {"the desktop's own list", {{other, entry("/bin/sh")}, {desktopList, defaults("other.desktop;")}},
         Outcome::otherHandler, "other.desktop", true, false},
        {"the desktop's own list before the plain one",
         {{other, entry("/bin/sh")},
          {QStringLiteral("sysdata/applications/mine.desktop"), entry("/bin/sh")},
          {desktopList, defaults("other.desktop;")},
          {userList, defaults("mine.desktop;")}},
         Outcome::otherHandler, "other.desktop", true, false},
        {"a stale desktop list falls through to the system's",
         {{QStringLiteral("sysdata/applications/other.desktop"), entry("/bin/sh")},
          {desktopList, defaults("gone.desktop;")},
          {QStringLiteral("sysconfig/mimeapps.list"), defaults("other.desktop;")}},
         Outcome::otherHandler, "other.desktop"},
        {"an id naming a vendor folder",
         {{QStringLiteral("data/applications/vendor/app.desktop"), entry("/bin/sh")},
          {userList, defaults("vendor-app.desktop;")}},
         Outcome::otherHandler, "vendor-app.desktop"},
        {"the next id of a list when the first is gone",
         {{other, entry("/bin/sh")}, {userList, defaults("gone.desktop;other.desktop;")}}, Outcome::otherHandler,
         "other.desktop", false},
        {"a hidden entry", {{other, entry("/bin/sh", "Hidden=true\n")}, {userList, defaults("other.desktop;")}},
         Outcome::registered, "zelm-assistant.desktop", false},
        {"this app named, its entry gone", {{userList, defaults("zelm-assistant.desktop;")}}, Outcome::registered,
         "zelm-assistant.desktop"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        for (const auto &[path, text] : c.files)
            home.write(path, text);
        const QByteArray listBefore = home.read(userList);
        const SchemeHandlerRegistration::Result result = home.registration().ensureRegistered();
        EXPECT_EQ(result.outcome, c.outcome) << result.detail.toStdString();
        if (c.outcome == Outcome::otherHandler) {
            EXPECT_EQ(result.detail, QLatin1String(c.handler));
            EXPECT_TRUE(result.associations.endsWith(QStringLiteral("mimeapps.list")))
                << result.associations.toStdString();
        }
        EXPECT_EQ(home.registration().registeredHandler(), QLatin1String(c.handler));
        // This app's entry is there in every case, so the command that
        // makes it the handler names an entry that exists.
        const QByteArray own = home.read(QStringLiteral("data/applications/zelm-assistant.desktop"));
        EXPECT_TRUE(own.contains(QByteArray("MimeType=") + scheme + ";")) << own.toStdString();
        if (c.outcome == Outcome::otherHandler) {
            EXPECT_EQ(home.read(userList), listBefore) << "another program's default is left as it is";
        }
        // One line for the addresses, replaced rather than added to.
        const QByteArray list = home.read(userList);
        const bool named = listBefore.contains(scheme) || c.outcome == Outcome::registered;
        EXPECT_EQ(list.count(QByteArray(scheme) + "="), named ? 1 : 0) << list.toStdString();
        if (!listBefore.isEmpty()) {
            EXPECT_TRUE(list.contains("text/plain=editor.desktop;")) << "the file's other lines stay";
        }

        const auto xdg = home.xdgMime({QStringLiteral("query"), QStringLiteral("default"), QLatin1String(scheme)});
        if (xdg && c.xdgMimeAgrees) {
            EXPECT_EQ(*xdg, QLatin1String(c.handler));
        }

        // A second start changes nothing more.
        const QByteArray listAfter = home.read(userList);
        const Outcome again = home.registration().ensureRegistered().outcome;
        EXPECT_EQ(again, QLatin1String(c.handler) == QLatin1String("zelm-assistant.desktop") ? Outcome::alreadyRegistered
                                                                                              : Outcome::otherHandler);
        EXPECT_EQ(home.read(userList), listAfter);

        // The command the app tells the user makes this app the handler.
        if (xdg && c.outcome == Outcome::otherHandler && c.xdgMimeAgrees && c.commandWorks) {
            home.xdgMime(SchemeHandlerRegistration::manualCommand().split(u' ').mid(1));
            EXPECT_EQ(home.xdgMime({QStringLiteral("query"), QStringLiteral("default"), QLatin1String(scheme)}),
                      QStringLiteral("zelm-assistant.desktop"));
            EXPECT_EQ(home.registration().ensureRegistered().outcome, Outcome::alreadyRegistered);
        }
    }
}

} // namespace
} // namespace zelm
