// The wait for another program's writes into a drop folder: real inotify
// events, virtual time for the quiet time and the limit.
#include "platform/drag/FolderWrites.h"

#include "VirtualScheduler.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

namespace zelm::platform {
namespace {

using namespace std::chrono_literals;

// Checks when a watched drop folder answers its promise: at once for files that are already there,
// after a quiet time for later writes, or with an error. File events are real and need the event
// loop pumped, while the 1 s quiet time and the 15 s limit pass only when a test advances the
// virtual scheduler. A test therefore first waits until the watcher has noticed a write and then
// moves the clock. Each one calls watch() on an existing folder before it hands over the promise
// with keep().
constexpr FolderWrites::Timing timing{1s, 15s};

class FolderWritesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        folder = root.filePath(QStringLiteral("drop"));
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    // The file is closed when this returns, so the watcher sees a finished write. Tests that need
    // a file held open use their own QFile.
    QString write(const QString &name, const QByteArray &bytes)
    {
        QFile file(QDir(folder).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // The answer as the drop's receiver takes it: names or the error.
    QString answer()
    {
        // Asking too early would leave a callback waiting in the promise with references to this
        // function's locals, so an unanswered promise is never asked.
        if (!promise->isAnswered())
            return QStringLiteral("none");
        QString seen;
        promise->receivePromisedFile(folder, [&](const QStringList &paths, const QString &error) {
            QStringList names;
            for (const QString &path : paths)
                names.append(QFileInfo(path).fileName());
            seen = error.isEmpty() ? names.join(QLatin1Char(',')) : QStringLiteral("error");
        });
        return seen;
    }

    // The watcher has taken the writes so far: its quiet time is running
    // beside the limit.
    bool quietTimeRuns() { return test::pumpUntil([this] { return scheduler.pendingCount() == 2; }); }

    QTemporaryDir root;
    QString folder;
    VirtualScheduler scheduler;
    // Declared after the scheduler, so it is destroyed first and the scheduler is still there when
    // it goes.
    QObject owner;
    std::shared_ptr<AnsweredLater> promise = std::make_shared<AnsweredLater>();
};

TEST_F(FolderWritesTest, WhatTheSourceSavedBeforeItAnsweredIsKeptAtOnce)
{
    FolderWrites *writes = FolderWrites::watch(folder, scheduler, timing, &owner);
    ASSERT_NE(writes, nullptr);
    write(QStringLiteral("b.txt"), "b");
    write(QStringLiteral("a.txt"), "a");
    // A link would hand over what it points at: left out.
    const QString outside = root.filePath(QStringLiteral("secret"));
    QFile(outside).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(outside, QDir(folder).filePath(QStringLiteral("c-link"))));
    writes->keep(promise);
    // The clock was never advanced, so neither the quiet time nor the limit led to this answer.
    // The names come sorted, though b.txt was written first.
    EXPECT_EQ(answer(), QStringLiteral("a.txt,b.txt"));
}

TEST_F(FolderWritesTest, LaterWritesAreKeptOnceNothingIsOpenAndTheFolderStoodStill)
{
    FolderWrites *writes = FolderWrites::watch(folder, scheduler, timing, &owner);
    ASSERT_NE(writes, nullptr);
    writes->keep(promise);
    EXPECT_EQ(answer(), QStringLiteral("none"));

    write(QStringLiteral("first.txt"), "first");
    QFile second(QDir(folder).filePath(QStringLiteral("second.txt")));
    ASSERT_TRUE(second.open(QIODevice::WriteOnly));
    second.write("half");
    // Pushes the bytes out of QFile's buffer, so that there is a real write to notice while the
    // file stays open.
    second.flush();
    ASSERT_TRUE(quietTimeRuns());
    // The full quiet time passes with second.txt still open, which must not be enough.
    scheduler.advance(timing.quiet);
    EXPECT_EQ(answer(), QStringLiteral("none")) << "a file still open was taken";

    second.write(" and the rest");
    second.close();
    // Closing the file starts a new quiet time, and it has to be pending before the clock moves;
    // otherwise the advance below would pass before it began.
    ASSERT_TRUE(quietTimeRuns());
    // At 999 ms there is no answer yet; the next millisecond completes the second and brings both
    // files.
    scheduler.advance(timing.quiet - 1ms);
    EXPECT_EQ(answer(), QStringLiteral("none"));
    scheduler.advance(1ms);
    EXPECT_EQ(answer(), QStringLiteral("first.txt,second.txt"));
}

TEST_F(FolderWritesTest, NothingInTimeOrAFolderThatGoesAwayBreaksThePromise)
{
    FolderWrites *writes = FolderWrites::watch(folder, scheduler, timing, &owner);
    ASSERT_NE(writes, nullptr);
    writes->keep(promise);
    // Nothing is written, so only the limit runs: no answer at 14.999 s, an error at 15 s.
    scheduler.advance(timing.limit - 1ms);
    EXPECT_EQ(answer(), QStringLiteral("none"));
    scheduler.advance(1ms);
    EXPECT_EQ(answer(), QStringLiteral("error"));

    const QString other = root.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(other));
    writes = FolderWrites::watch(other, scheduler, timing, &owner);
    ASSERT_NE(writes, nullptr);
    // The first promise already has its answer and keeps it, so the second folder needs a new one.
    promise = std::make_shared<AnsweredLater>();
    writes->keep(promise);
    ASSERT_TRUE(QDir(other).removeRecursively());
    // The clock stands still here: the removal itself breaks the promise, not the limit.
    ASSERT_TRUE(test::pumpUntil([this] { return promise->isAnswered(); }));
    EXPECT_EQ(answer(), QStringLiteral("error"));

    // A folder that does not exist cannot be watched, and callers get null instead of a watcher.
    EXPECT_EQ(FolderWrites::watch(root.filePath(QStringLiteral("missing")), scheduler, timing, &owner), nullptr);
}

} // namespace
} // namespace zelm::platform
