// Launch at login through the XDG autostart entry, read back by GLib's own
// desktop-entry parser and desktop-file-validate.
#include "platform/shell/XdgAutostart.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelm;

namespace {

// A file that is missing or cannot be opened reads as empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the file's whole content. ASSERT needs a function returning void, and on failure it
// leaves this helper but not the calling test.
void writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// The program GLib would start for the entry: GLib loads an entry only when
// the first word of its Exec, parsed as desktops parse it, is a program that
// exists.
QString executableSeenByGio(const QString &path)
{
    QProcess python;
    // The path is passed as an argument, not pasted into the script, so its quotes, dollar signs
    // and backslashes reach GLib unchanged.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, gi\n"
                                 "gi.require_version('Gio', '2.0')\n"
                                 "from gi.repository import Gio\n"
                                 "from gi.repository import GLib\n"
                                 "info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])\n"
                                 "sys.stdout.write(GLib.shell_parse_argv(info.get_commandline())[1][0] if info else '<invalid>')\n"),
                  path});
    // If Python does not start or finish in time the result is not the program's path, and the
    // caller's comparison fails.
    python.waitForFinished(20000);
    return QString::fromUtf8(python.readAllStandardOutput());
}

TEST(XdgAutostart, EnableWritesAnEntryTheDesktopStartsAndDisableRemovesIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A path with every character the Exec quoting must escape, as a real
    // program.
    const QString folder = dir.filePath(QStringLiteral("My Apps/\"beta\" $HOME `x` back\\slash"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/zelm-assistant");
    writeFile(program, "#!/bin/sh\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The config/autostart folder does not exist yet; enabling has to create it.
    const XdgAutostart autostart(dir.filePath(QStringLiteral("config/autostart")), QStringLiteral("zelm-assistant.desktop"),
                                 program);
    EXPECT_FALSE(autostart.isEnabled());
    autostart.setEnabled(false); // nothing to remove is not an error

    autostart.setEnabled(true);
    EXPECT_TRUE(autostart.isEnabled());
    // The full round trip: the path is escaped into the entry, parsed by GLib, and must come back
    // identical.
    EXPECT_EQ(executableSeenByGio(autostart.filePath()), program);
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {autostart.filePath()});
    ASSERT_TRUE(validate.waitForFinished(20000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();

    // Enabling again rewrites the same entry.
    const QByteArray first = readAll(autostart.filePath());
    autostart.setEnabled(true);
    EXPECT_EQ(readAll(autostart.filePath()), first);

    autostart.setEnabled(false);
    EXPECT_FALSE(QFile::exists(autostart.filePath()));
    EXPECT_FALSE(autostart.isEnabled());
}

TEST(XdgAutostart, ExecQuotingTable)
{
    // Two layers of escaping meet here. The Exec quoting puts a backslash before a dollar sign,
    // quote or backslash, and the entry's string format then doubles every backslash: $x becomes
    // \$x and then \\$x, and one backslash ends as four. A percent sign is doubled, and a line
    // break becomes \n. The C++ literals escape all of this once more.
    const struct {
        const char *program;
        const char *exec;
    } cases[] = {
        {"/usr/bin/zelm-assistant", "\"/usr/bin/zelm-assistant\""},
        {"/opt/a b/zelm", "\"/opt/a b/zelm\""},
        {"/opt/100%/zelm", "\"/opt/100%%/zelm\""},
        {"/opt/$x/zelm", "\"/opt/\\\\$x/zelm\""},
        {"/opt/\"q\"/zelm", "\"/opt/\\\\\"q\\\\\"/zelm\""},
        {"/opt/back\\slash/zelm", "\"/opt/back\\\\\\\\slash/zelm\""},
        {"/opt/new\nHidden=true/zelm", "\"/opt/new\\nHidden=true/zelm\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(XdgAutostart::execValue(QString::fromUtf8(c.program)), QString::fromUtf8(c.exec)) << c.program;

    // A line break in the program's path does not add a key to the entry.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const XdgAutostart odd(dir.path(), QStringLiteral("zelm-assistant.desktop"), QStringLiteral("/opt/a\nHidden=true"));
    odd.setEnabled(true);
    // Written raw, the line break would put Hidden=true on a line of its own, and the entry would
    // read as switched off.
    EXPECT_TRUE(odd.isEnabled());
}

TEST(XdgAutostart, DefaultEntryLivesInTheUsersConfigFolder)
{
    const XdgAutostart autostart = XdgAutostart::forThisApplication();
    EXPECT_EQ(autostart.filePath(), QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                        + QStringLiteral("/autostart/zelm-assistant.desktop"));
    // This works on the real default location of the account running the test, so the entry is
    // removed again below.
    autostart.setEnabled(true);
    EXPECT_TRUE(autostart.isEnabled());
    autostart.setEnabled(false);
    EXPECT_FALSE(autostart.isEnabled());
}

TEST(XdgAutostart, StateIsReadBackFromTheFileAsTheDesktopWouldSeeIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const XdgAutostart autostart(dir.path(), QStringLiteral("zelm-assistant.desktop"), QStringLiteral("/usr/bin/zelm"));
    // The file alone decides, and its Exec need not name this object's program: Exec=zelm counts
    // as enabled although the program is /usr/bin/zelm. Hidden=true counts in the main group but
    // not in a later one.
    const struct {
        const char *why;
        QByteArray text;
        bool enabled;
    } cases[] = {
        {"ours", "[Desktop Entry]\nType=Application\nExec=/usr/bin/zelm\n", true},
        {"switched off by the user", "[Desktop Entry]\nType=Application\nExec=zelm\nHidden=true\n", false},
        {"switched off in GNOME", "[Desktop Entry]\nType=Application\nExec=zelm\nX-GNOME-Autostart-enabled=false\n", false},
        {"starts nothing", "[Desktop Entry]\nType=Application\nExec=\n", false},
        {"not an application", "[Desktop Entry]\nType=Link\nExec=zelm\n", false},
        {"other group's keys do not count",
         "# note\n[Desktop Entry]\nType=Application\nExec=zelm\n[Desktop Action x]\nHidden=true\n", true},
        {"not a desktop entry", "\x01\x02garbage", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        writeFile(autostart.filePath(), c.text);
        EXPECT_EQ(autostart.isEnabled(), c.enabled);
    }
    // Enabling over a switched-off entry replaces it whole.
    writeFile(autostart.filePath(), "[Desktop Entry]\nType=Application\nExec=zelm\nHidden=true\n" + QByteArray(4096, '#'));
    autostart.setEnabled(true);
    EXPECT_TRUE(autostart.isEnabled());
    // Comparing the whole file shows that neither the Hidden key nor any of the 4096 filler bytes
    // outlived the rewrite.
    EXPECT_EQ(readAll(autostart.filePath()), autostart.entryText());
}

TEST(XdgAutostart, FailureCarriesTheSystemsDescription)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The autostart folder cannot be made where a file stands.
    writeFile(dir.filePath(QStringLiteral("blocked")), "file");
    // The parent of the folder is a regular file, so creating it fails whatever rights the test
    // runs with, which a permission change would not ensure.
    const XdgAutostart autostart(dir.filePath(QStringLiteral("blocked/autostart")),
                                 QStringLiteral("zelm-assistant.desktop"), QStringLiteral("/usr/bin/zelm"));
    try {
        autostart.setEnabled(true);
        // Reached when nothing was thrown. An exception of another type is not caught here and
        // fails the test as well.
        FAIL() << "no error";
    } catch (const AutostartError &error) {
        EXPECT_FALSE(std::string(error.what()).empty());
    }
    // The failed attempt must not be remembered as enabled; with no entry on disk the answer stays
    // false.
    EXPECT_FALSE(autostart.isEnabled());
}

} // namespace
