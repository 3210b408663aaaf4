/*
 * Fails a test that touches the user's real folders instead of the private home. The real folder
 * paths are recorded from the environment before it is redirected, then inotify watches are set on
 * them, and a googletest listener collects violations around each test. A violation is either an
 * environment variable that points outside the private home or a file event in a watched folder.
 * One process-wide state carries the paths, descriptor and watches between these steps, so
 * recording has to come before the redirect and installing after it.
 */
#include "UserFilesGuard.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace zelm::test {

namespace {

// The variables every test points into its own home, with the folder each
// means when unset.
constexpr std::array<std::pair<const char *, const char *>, 7> kVariables{{
    {"HOME", ""},
    {"XDG_CONFIG_HOME", "/.config"},
    {"XDG_CACHE_HOME", "/.cache"},
    {"XDG_DATA_HOME", "/.local/share"},
    {"XDG_STATE_HOME", "/.local/state"},
    {"XDG_RUNTIME_DIR", ""},
    {"TMPDIR", ""},
}};

// Folders of other programs the app writes one entry into (its desktop entry,
// autostart entry, scheme handler, icons): only the app's names count there.
constexpr std::array<const char *, 4> kSharedSubfolders{"autostart", "applications", "icons/hicolor", "contacts"};

struct Watch
{
    QString path;
    bool everything = false; // inside one of the app's own folders
};

// `userFolders` maps a variable's name to the folder it meant before the redirect. `fd` stays -1
// until install, and also when inotify cannot be started. `watches` is keyed by inotify's watch
// descriptor, the one link from an event back to its folder.
struct State
{
    QHash<QString, QString> userFolders;
    QString privateRoot;
    int fd = -1;
    QHash<int, Watch> watches;
};

State &state()
{
    static State s;
    return s;
}

bool isAppName(const QString &name)
{
    return name.contains(QLatin1String("zelm"), Qt::CaseInsensitive) || name == QLatin1String("mimeapps.list");
}

// Compares text only, without resolving symlinks, and expects `root` to be clean already. The
// added slash keeps siblings apart: "/tmp/ab" is not inside "/tmp/a", while "/tmp/a/b" is.
bool isInside(const QString &path, const QString &root)
{
    const QString clean = QDir::cleanPath(path);
    return clean == root || clean.startsWith(root + QLatin1Char('/'));
}

// inotify returns the same descriptor when a folder is added twice, so the later call's
// `everything` replaces the earlier one. A folder the kernel refuses gets no entry.
void addWatch(const QString &path, bool everything)
{
    State &s = state();
    constexpr uint32_t mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                              IN_ONLYDIR;
    const int wd = ::inotify_add_watch(s.fd, QFile::encodeName(path).constData(), mask);
    if (wd >= 0)
        s.watches.insert(wd, Watch{path, everything});
}

// The app's own folders, whole: a Chromium profile can hold thousands, so
// there is a cap.
void watchTree(const QString &root)
{
    addWatch(root, true);
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    for (int count = 0; it.hasNext() && count < 4096; ++count)
        addWatch(it.next(), true);
}

// An inotify watch does not reach into subfolders. The folder itself is therefore watched by name,
// and each subfolder that already bears the app's name is watched whole.
void watchFolder(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        return;
    addWatch(folder, false);
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        if (isAppName(entry.fileName()))
            watchTree(entry.absoluteFilePath());
    }
}

class Listener : public ::testing::EmptyTestEventListener
{
    // Draining here too keeps events from between two tests out of the "while it ran" report.
    void OnTestStart(const ::testing::TestInfo &) override { report("before it started"); }
    void OnTestEnd(const ::testing::TestInfo &) override { report("while it ran"); }

    static void report(const char *when)
    {
        const QStringList violations = UserFilesGuard::takeViolations();
        for (const QString &violation : violations)
            ADD_FAILURE() << "the user's own files were reached " << when << ": " << violation.toStdString();
    }
};

} // namespace

// Must run while the environment still holds the user's values. With HOME=/home/u and
// XDG_CONFIG_HOME unset, the config folder is recorded as /home/u/.config; an unset variable
// without a fallback is left out.
void UserFilesGuard::recordUserFolders()
{
    State &s = state();
    const QString home = qEnvironmentVariable("HOME");
    for (const auto &[name, fallback] : kVariables) {
        QString value = qEnvironmentVariable(name);
        if (value.isEmpty() && *fallback && !home.isEmpty())
            value = home + QLatin1String(fallback);
        if (!value.isEmpty())
            s.userFolders.insert(QLatin1String(name), QDir::cleanPath(value));
    }
}

QString UserFilesGuard::userFolder(const char *variable) { return state().userFolders.value(QLatin1String(variable)); }

void UserFilesGuard::install(const QString &privateRoot)
{
    State &s = state();
    if (s.fd >= 0)
        return;
    s.privateRoot = QDir::cleanPath(privateRoot);
    // Non-blocking, so that the read loop in takeViolations ends once the queue is empty instead
    // of waiting for the next event.
    s.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (s.fd >= 0) {
        for (auto it = s.userFolders.cbegin(); it != s.userFolders.cend(); ++it) {
            // The shared temporary folder belongs to every program: the
            // variable check covers it.
            if (it.key() == QLatin1String("TMPDIR") || isInside(it.value(), s.privateRoot))
                continue;
            watchFolder(it.value());
            for (const char *sub : kSharedSubfolders)
                watchFolder(it.value() + QLatin1Char('/') + QLatin1String(sub));
        }
        // Icons lie two levels below the theme folder, as in 48x48/apps, where the watch on
        // icons/hicolor sees nothing, so each size present now gets its own watch.
        const QString data = s.userFolders.value(QStringLiteral("XDG_DATA_HOME"));
        if (!data.isEmpty() && !isInside(data, s.privateRoot)) {
            const QFileInfoList sizes = QDir(data + QStringLiteral("/icons/hicolor")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QFileInfo &size : sizes)
                watchFolder(size.absoluteFilePath() + QStringLiteral("/apps"));
        }
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new Listener);
}

QStringList UserFilesGuard::takeViolations()
{
    State &s = state();
    QStringList violations;
    if (s.privateRoot.isEmpty())
        return violations;
    // Needs no inotify, so this check still works when the descriptor could not be opened.
    for (const auto &[name, fallback] : kVariables) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty() && !isInside(value, s.privateRoot))
            violations << QStringLiteral("%1 points outside the test's home, at %2").arg(QLatin1String(name), value);
    }
    if (s.fd < 0)
        return violations;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(s.fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // Records vary in length: `len` counts the name with its zero padding, and is 0 when
            // the event concerns the watched folder itself.
            at += ssize_t(sizeof(inotify_event) + event->len);
            const auto watch = s.watches.constFind(event->wd);
            if (watch == s.watches.cend() || (event->mask & IN_IGNORED))
                continue;
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            // A nameless event, such as the removal of a shared folder itself, is dropped here
            // too, since an empty name is not the app's.
            if (!watch->everything && !isAppName(name))
                continue;
            const QString path = name.isEmpty() ? watch->path : watch->path + QLatin1Char('/') + name;
            const char *what = (event->mask & (IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM)) ? "removed or moved"
                               : (event->mask & IN_CREATE)                                  ? "created"
                                                                                            : "written";
            violations << QStringLiteral("%1 was %2").arg(path, QLatin1String(what));
        }
    }
    // One write can raise both IN_MODIFY and IN_CLOSE_WRITE, which give the same "written" text.
    violations.removeDuplicates();
    return violations;
}

} // namespace zelm::test
