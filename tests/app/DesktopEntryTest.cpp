// The build's "install-desktop-entry" step: the entry it writes, checked by
// desktop-file-validate, and the scheme handler xdg-mime then reports.
#include <QDir>
#include <QImage>
#include <QXmlStreamReader>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The exit code stays -1 for a program that did not start, ran out of time or crashed, so a check
// for 0 fails in each of these cases.
struct Ran {
    int exitCode = -1;
    QString output;
};

// Blocks for up to 60 seconds. Error output is merged into the normal output, so the text shown
// with a failed check includes what the program complained about. On a timeout the text stays
// empty, and the process is killed when the local QProcess is destroyed.
Ran run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Ran result;
    if (!process.waitForFinished(60000))
        return result;
    // After a crash exitCode() has no meaning, so it is read only for a normal exit.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

// Keeps the system environment, PATH included, but points the home, data and config folders into
// the temporary home, so that installing and querying leave the user's own folders alone. The
// desktop variables go because xdg-mime adapts its lookup to the running desktop.
QProcessEnvironment homeEnvironment(const QTemporaryDir &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    env.remove(QStringLiteral("DESKTOP_SESSION"));
    return env;
}

Ran install(const QTemporaryDir &home, const QString &executable, const QStringList &more = {})
{
    QStringList arguments{QStringLiteral("-DTEMPLATE=" ZELM_PACKAGING_DIR "/zelm-assistant.desktop.in"),
                          QStringLiteral("-DEXECUTABLE=") + executable};
    // CMake needs its -D definitions ahead of -P to have them set in the script, so the extra
    // arguments are placed before it.
    arguments << more << QStringLiteral("-P") << QStringLiteral(ZELM_PACKAGING_DIR "/install-desktop-entry.cmake");
    return run(QStringLiteral(ZELM_CMAKE_COMMAND), arguments, homeEnvironment(home));
}

// Returns the first Exec value as it stands in the file, with no escapes undone, so the expected
// strings must hold the file's own backslashes. A file that cannot be opened or has no such line
// gives an empty string.
QString execLine(const QString &entryPath)
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    return {};
}

} // namespace

TEST(DesktopEntry, IsWrittenForThisBinaryValidAndHandlesTheScheme)
{
    struct Case {
        QString executable;
        QString exec;
    };
    // The plain path stays unquoted. In the second, the space calls for quotes and $ becomes \$,
    // then \\$ in the file, which this source spells with four backslashes. In the third, 100%
    // becomes 100%% because a single % starts a field code; the real code, %U, stays outside the
    // quotes.
    const Case cases[] = {
        {QStringLiteral("/opt/zelm/bin/zelm-assistant"), QStringLiteral("/opt/zelm/bin/zelm-assistant %U")},
        // Quoted, with the reserved characters escaped, and every backslash
        // doubled once more for the string value.
        {QStringLiteral("/home/a b/$x/zelm-assistant"), QStringLiteral("\"/home/a b/\\\\$x/zelm-assistant\" %U")},
        {QStringLiteral("/tmp/100%/zelm\"q"), QStringLiteral("\"/tmp/100%%/zelm\\\\\"q\" %U")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.executable.toStdString());
        // A fresh home for each row keeps an entry written by an earlier row from passing for this
        // one's.
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const Ran installed = install(home, c.executable);
        ASSERT_EQ(installed.exitCode, 0) << installed.output.toStdString();
        const QString entry = home.path() + QStringLiteral("/data/applications/zelm-assistant.desktop");
        ASSERT_TRUE(QFile::exists(entry)) << installed.output.toStdString();
        EXPECT_EQ(execLine(entry), c.exec);

        QFile file(entry);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The newlines on both sides pin the whole line, so a GenericName=Zelm or a longer name
        // would not match.
        EXPECT_TRUE(text.contains("\nName=Zelm\n"));
        EXPECT_TRUE(text.contains("\nIcon=zelm-assistant\n"));
        EXPECT_TRUE(text.contains("\nMimeType=x-scheme-handler/zelm-assistant;\n"));

        // Both desktop tools are optional: where one is not installed its check is skipped and the
        // rest still counts.
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (!validator.isEmpty()) {
            const Ran valid = run(validator, {entry}, homeEnvironment(home));
            EXPECT_EQ(valid.exitCode, 0) << valid.output.toStdString();
            // The validator can print warnings and still exit with 0, so its output has to be
            // empty too.
            EXPECT_TRUE(valid.output.trimmed().isEmpty()) << valid.output.toStdString();
        }
        const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
        if (!xdgMime.isEmpty()) {
            const Ran handler = run(xdgMime, {QStringLiteral("query"), QStringLiteral("default"),
                                              QStringLiteral("x-scheme-handler/zelm-assistant")},
                                    homeEnvironment(home));
            EXPECT_EQ(handler.output.trimmed(), QStringLiteral("zelm-assistant.desktop"));
        }
    }
}

// The icons the build drew go into the user's hicolor theme, every size at
// its own size, so the entry's Icon= finds them.
TEST(DesktopEntry, InstallsTheApplicationIconsIntoTheUsersHicolorTheme)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const Ran installed = install(home, QStringLiteral("/opt/zelm/bin/zelm-assistant"),
                                  {QStringLiteral("-DICONS=" ZELM_APP_ICONS)});
    ASSERT_EQ(installed.exitCode, 0) << installed.output.toStdString();
    const QString theme = home.path() + QStringLiteral("/data/icons/hicolor");
    QFile svg(theme + QStringLiteral("/scalable/apps/zelm-assistant.svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly)) << installed.output.toStdString();
    QXmlStreamReader xml(svg.readAll());
    int paths = 0;
    // The reader also reports its end after a parse error, so the error check after the loop is
    // what shows that the whole file was read.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("path"))
            ++paths;
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(paths, 2) << "the tile and the logo";
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        SCOPED_TRACE(side);
        // One arg() call fills both places: 16 gives /16x16/apps/zelm-assistant.png.
        const QImage png(theme + QStringLiteral("/%1x%1/apps/zelm-assistant.png").arg(side));
        ASSERT_FALSE(png.isNull());
        EXPECT_EQ(png.size(), QSize(side, side));
        // Transparent corners, an opaque tile, a white logo in the middle.
        EXPECT_EQ(qAlpha(png.pixel(0, 0)), 0);
        // A point in the middle near the bottom edge, rounded down: (8, 14) at size 16 and (256,
        // 460) at size 512.
        EXPECT_EQ(qAlpha(png.pixel(side / 2, side * 9 / 10)), 255);
    }

    // The same home is used again, so the files of the first install are still present and only
    // the exit code can tell that this run failed.
    const Ran refused = install(home, QStringLiteral("/opt/zelm/bin/zelm-assistant"),
                                {QStringLiteral("-DICONS=") + home.path() + QStringLiteral("/nothing")});
    EXPECT_NE(refused.exitCode, 0) << "a folder without the icons is an error, not a silent install";
}
