/*
 * Runs the browser opener against small shell scripts that take the place of xdg-open, and checks
 * which addresses reach the script and which are refused. The fixture's script records its
 * arguments in a file, and since it runs as a separate process, a test polls for that file after
 * opening an address. The exit-status test uses a chattier script that ends with a chosen code,
 * and runs inside a death-test child so that its stderr can be matched. The last tests cover a
 * program path that cannot be started and the shared instance.
 */
#include "core/Logger.h"
#include "core/ServiceRoot.h"
#include "platform/XdgBrowserOpener.h"

#include "Wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

using zelm::platform::BrowserOpener;
using zelm::platform::XdgBrowserOpener;

namespace {

// A stand-in for xdg-open that writes the address it was given to a file.
class FakeXdgOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        script = dir.filePath(QStringLiteral("xdg-open"));
        output = dir.filePath(QStringLiteral("opened"));
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The script writes under a .tmp name and then renames it, so once opened() sees the
        // output file its text is complete. "$*" joins the arguments, so an extra argument or a
        // cut address would fail the comparison.
        file.write(
            QStringLiteral("#!/bin/sh\nprintf '%s' \"$*\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(output).toUtf8());
        // Closed before use: this flushes the text, and Linux refuses to execute a file that is
        // still open for writing.
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The real child process bounds the wait; a failing test ends at the deadline.
    QString opened() const
    {
        QDeadlineTimer deadline(10000);
        while (!QFile::exists(output) && !deadline.hasExpired())
            QThread::msleep(5);
        QFile file(output);
        // A script that did not run gives an empty string, which then fails the caller's
        // comparison.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir dir;
    QString script;
    QString output;
};

TEST_F(FakeXdgOpen, HandsWebAddressesOverWhole)
{
    XdgBrowserOpener opener(script);
    // The ? and & mean something to a shell, so the address arrives whole only if it is passed on
    // as a plain argument.
    const QUrl page(QStringLiteral("https://app.zelm.test/api/auth/zelm/login?platform=desktop&native_state=AB-12"));
    ASSERT_TRUE(opener.open(page));
    EXPECT_EQ(opened(), page.toString(QUrl::FullyEncoded));

    // With the first run's file still there, opened() would return at once with the earlier
    // address.
    QFile::remove(output);
    ASSERT_TRUE(opener.open(QUrl(QStringLiteral("http://127.0.0.1:8080/x"))));
    EXPECT_EQ(opened(), QStringLiteral("http://127.0.0.1:8080/x"));
}

TEST_F(FakeXdgOpen, RefusesOtherAddresses)
{
    XdgBrowserOpener opener(script);
    for (const char *address : {"zelm-assistant://auth?state=A&session=B", "file:///etc/passwd", "mailto:a@zelm.test",
                                "javascript:alert(1)", "ftp://zelm.test/", "https://", "relative/path", ""}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(opener.open(QUrl(QString::fromUtf8(address))));
    }
    EXPECT_FALSE(QFile::exists(output));
}

// xdg-open that prints the address it was given (as the real one does when
// it fails) and exits with `status`.
QString chattyOpener(const QTemporaryDir &dir, int status)
{
    const QString script = dir.filePath(QStringLiteral("xdg-open-%1").arg(status));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // One line goes to stdout and one to stderr, so the test covers both streams. Each contains
    // the address.
    file.write(QStringLiteral("#!/bin/sh\necho \"opening $1\"\necho \"xdg-open: no method available for opening '$1'\" >&2\n"
                              "exit %1\n")
                   .arg(status)
                   .toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return script;
}

// This process's children, exited or not, until they are reaped.
QSet<QByteArray> childProcesses()
{
    QSet<QByteArray> pids;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    // The kernel lists children per thread, under the thread that started them, so the lists of
    // the whole process have to be merged.
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        // A thread can end between the listing and this open; its list is then skipped.
        if (children.open(QIODevice::ReadOnly)) {
            for (const QByteArray &pid : children.readAll().split(' '))
                if (!pid.trimmed().isEmpty())
                    pids.insert(pid.trimmed());
        }
    }
    return pids;
}

// A failing exit is reported after open() returned; the opener's output
// (the whole sign-in address) goes through the logger, which drops the
// query, and never straight to our stderr.
TEST(XdgBrowserOpener, AFailingExitIsReportedAndItsOutputGoesThroughTheLogger)
{
    // In this style the child runs the test binary afresh instead of continuing from a bare fork,
    // which would carry over just the forking thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QUrl page(QStringLiteral("https://app.zelm.test/api/auth/zelm/login?platform=desktop&native_state=AB-12"));
    struct Case {
        int status;
        bool failed;
    };
    // Status 0 prints the same error text as the others, so the callback has to follow the exit
    // code and not the output.
    for (const Case c : {Case{4, true}, Case{3, true}, Case{0, false}}) {
        SCOPED_TRACE(c.status);
        const QString script = chattyOpener(dir, c.status);
        // The block runs in a child process. Its exit code carries the verdict, and the matcher on
        // its stderr would catch the query if the script's output had been passed straight
        // through.
        EXPECT_EXIT(
            {
                QStringList lines;
                zelm::Logger::setSink([&](zelm::Logger::Level, const char *, const QString &line) { lines << line; });
                XdgBrowserOpener opener(script);
                bool failed = false;
                bool finished = false;
                const QSet<QByteArray> before = childProcesses();
                const bool started = opener.openReportingFailure(page, [&] { failed = true; });
                QDeadlineTimer deadline(10000);
                while (!deadline.hasExpired() && !(failed || finished)) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                    // Output and exit can arrive in either order, so the failing cases wait for
                    // both the text and the callback. With status 0 no callback is expected and
                    // the text is enough.
                    finished = lines.join(QLatin1Char('\n')).contains(QStringLiteral("no method available")) &&
                               (c.failed ? failed : true);
                }
                // The exit status is handled when the opener is reaped: wait
                // for that in the good case too.
                zelm::test::pumpUntil([&] { return childProcesses() == before; }, std::chrono::seconds(10));
                QCoreApplication::processEvents();
                zelm::Logger::setSink({});
                const QString all = lines.join(QLatin1Char('\n'));
                const bool ok = started && failed == c.failed && all.contains(QStringLiteral("opening https://app.zelm.test")) &&
                                !all.contains(QStringLiteral("AB-12"));
                std::fprintf(stderr, "%s\n", ok ? "verdict: ok" : qPrintable(QStringLiteral("verdict: wrong\n") + all));
                ::_exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("AB-12")));
    }
}

TEST_F(FakeXdgOpen, HandsMailAndTelephoneAddressesToTheDesktopHandler)
{
    XdgBrowserOpener opener(script);
    // The %20 has to arrive still encoded, as the comparison is with the fully encoded form.
    for (const char *address : {"mailto:someone@zelm.test?subject=Hello%20there", "tel:+15551234567"}) {
        SCOPED_TRACE(address);
        QFile::remove(output);
        const QUrl url(QString::fromUtf8(address));
        ASSERT_TRUE(opener.openWithDesktopHandler(url));
        EXPECT_EQ(opened(), url.toString(QUrl::FullyEncoded));
    }
}

TEST_F(FakeXdgOpen, TheDesktopHandlerRefusesEveryOtherAddress)
{
    XdgBrowserOpener opener(script);
    // "mailto:" and "tel:" have an accepted scheme but nothing after it. The https address is
    // refused here although open() takes that kind.
    for (const char *address : {"https://app.zelm.test/", "javascript:alert(1)", "file:///etc/passwd",
                                "data:text/html,hi", "zelm-assistant://auth?state=A", "mailto:", "tel:", ""}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(opener.openWithDesktopHandler(QUrl(QString::fromUtf8(address))));
    }
    EXPECT_FALSE(QFile::exists(output));
}

TEST(XdgBrowserOpener, FalseWhenTheOpenerCannotStart)
{
    // The address is of a kind that open() accepts, so the false comes from the program that
    // cannot be started.
    XdgBrowserOpener opener(QStringLiteral("/nonexistent/xdg-open"));
    EXPECT_FALSE(opener.open(QUrl(QStringLiteral("https://app.zelm.test/"))));
}

TEST(XdgBrowserOpener, SharedIsTheXdgOpener)
{
    zelm::ServiceRoot root;
    BrowserOpener &shared = BrowserOpener::shared();
    EXPECT_NE(dynamic_cast<XdgBrowserOpener *>(&shared), nullptr);
    EXPECT_EQ(&shared, &BrowserOpener::shared());
}

} // namespace
