// The drop flow with a recording page and virtual time: per-file outcomes in
// order, promise drops with failing, late and missing receivers, the
// temporary folder's removal, and file names kept out of the log.
#include "webview/drop/FileDropBridge.h"

#include "webview/drop/DroppedFile.h"

#include "DropTestSupport.h"

#include "core/Logger.h"
#include "VirtualScheduler.h"

#include <QFileInfo>
#include <QJSEngine>
#include <QMutex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

#include <memory>

namespace zelm::webview {
namespace {

// What the page saw, one line per event: "drop:<name>:<mime>:<bytes>" or
// "error:<reason>".
QString describe(const QString &script)
{
    static QJSEngine engine;
    // The setup runs before each script, so `__seen` starts as null and an event from an earlier
    // call cannot be described twice.
    engine.evaluate(QStringLiteral(
        "var __seen = null;"
        "function CustomEvent(type, init) { this.type = type; this.detail = init.detail; }"
        "var window = { dispatchEvent: function (e) { __seen = e; } };"));
    // The result is not examined here. A script that throws leaves `__seen` null, its properties
    // read as "undefined", and the resulting "drop:undefined:..." line matches none of the
    // expected lines.
    engine.evaluate(script);
    const QJSValue seen = engine.globalObject().property(QStringLiteral("__seen"));
    const QJSValue detail = seen.property(QStringLiteral("detail"));
    if (seen.property(QStringLiteral("type")).toString() == QLatin1String(nativeFileDropErrorEvent))
        return QStringLiteral("error:") + detail.property(QStringLiteral("reason")).toString();
    // The three values go into one arg() call, which fills the places in a single pass. A "%1"
    // inside a file name therefore stays as it is. The bytes are shown as Latin-1, one character
    // for each byte.
    return QStringLiteral("drop:%1:%2:%3")
        .arg(detail.property(QStringLiteral("name")).toString(), detail.property(QStringLiteral("mimeType")).toString(),
            QString::fromLatin1(QByteArray::fromBase64(detail.property(QStringLiteral("dataBase64")).toString().toLatin1())));
}

// Writes its file when asked, or fails, or holds its answer for the test.
class StubReceiver : public platform::FilePromiseReceiver {
public:
    // Write and Fail answer before receivePromisedFile returns. Hold writes the file as well but
    // keeps the answer back, so the file can be on disk while the bridge still waits for it.
    enum class Mode { Write, Fail, Hold };
    StubReceiver(QString name, QByteArray bytes, Mode mode) : m_name(std::move(name)), m_bytes(std::move(bytes)), m_mode(mode) {}

    void receivePromisedFile(const QString &folder, Done done) override
    {
        const QString path = folder + QLatin1Char('/') + m_name;
        // The refusal comes before the write, so a failing receiver leaves no file behind, only an
        // empty path list and an error text.
        if (m_mode == Mode::Fail) {
            done({}, QStringLiteral("source refused"));
            return;
        }
        test::writeFile(path, m_bytes);
        if (m_mode == Mode::Write) {
            done({path}, {});
            // The flag is set after done() has returned. A test that sees answered() can then
            // count on the answer being handed over, and only has to run the posted events.
            m_answered = true;
            return;
        }
        // The worker stores the answer while the test's thread polls holding() and later calls
        // release(), so each access to m_held takes the lock.
        QMutexLocker lock(&m_mutex);
        // The closure owns copies of `done` and the path, because it is called long after this
        // function has returned, in one test even after the bridge is gone.
        m_held = [done, path] { done({path}, {}); };
    }

    // Answers a held promise (from the test's thread).
    bool release()
    {
        QMutexLocker lock(&m_mutex);
        if (!m_held)
            return false;
        // The answer runs with the mutex still locked, and QMutex is not recursive, so `done` must
        // not call back into this receiver. m_held is kept afterwards, so holding() remains true.
        m_held();
        return true;
    }
    bool holding()
    {
        QMutexLocker lock(&m_mutex);
        return bool(m_held);
    }
    // A written file's answer was handed to the bridge (from its worker).
    bool answered() const { return m_answered; }

private:
    QString m_name;
    QByteArray m_bytes;
    Mode m_mode;
    QMutex m_mutex;
    std::function<void()> m_held;
    // This is written on the worker and read on the test's thread without m_mutex, which is why it
    // is atomic.
    std::atomic_bool m_answered = false;
};

class FileDropBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The two folders are kept apart: `files` holds the dropped sources and `temp` is where
        // the bridge makes its drop folders. A search of `temp` therefore never meets the test's
        // own files.
        ASSERT_TRUE(files.isValid());
        ASSERT_TRUE(temp.isValid());
        // Only messages of the "webview-drop" category are kept, so the log checks are not
        // disturbed by other parts of the program. The sink captures the fixture and must be taken
        // out before the fixture goes.
        Logger::setSink([this](Logger::Level, const char *category, const QString &message) {
            if (QLatin1String(category) == QLatin1String("webview-drop"))
                log.append(message);
        });
        makeBridge();
    }
    void TearDown() override
    {
        // The order matters. The bridge goes first, while the scheduler and `seen` it refers to
        // still exist. Then the tasks left in the scheduler are run off, and the log sink is
        // removed last, so messages from those tasks still have a place to go.
        bridge.reset();
        while (scheduler.runNext()) {
        }
        Logger::setSink({});
    }

    void makeBridge()
    {
        // Each script is turned into its one-line description as it arrives, so `seen` keeps the
        // order of sending. Time passes for the bridge only when a test advances the scheduler.
        bridge = std::make_unique<FileDropBridge>([this](const QString &script) { seen.append(describe(script)); }, scheduler);
        bridge->setTemporaryRoot(temp.path());
    }

    QString file(const QString &name, const QByteArray &bytes) { return test::writeFile(files.filePath(name), bytes); }
    // Runs the event loop until the bridge has no drop under way. The result is false if that does
    // not happen in time, so callers assert on it.
    bool settle() { return test::pumpUntil([this] { return bridge->isIdle(); }); }

    using Receivers = platform::FilePromiseReceivers;
    // A promise drop whose source gives `receivers` for its folder.
    void promiseDrop(const Receivers &receivers)
    {
        // The closure holds its own copy of the list and does not depend on the caller's. It
        // ignores the folder it is given, because each receiver is told the folder again in
        // receivePromisedFile.
        bridge->materializePromisedFiles([receivers](const QString &) { return receivers; });
    }

    QTemporaryDir files;
    QTemporaryDir temp;
    VirtualScheduler scheduler;
    // Declared after the scheduler and so destroyed before it, which keeps the bridge's reference
    // valid even if TearDown did not reset it.
    std::unique_ptr<FileDropBridge> bridge;
    QStringList seen;
    QStringList log;
};

TEST_F(FileDropBridgeTest, EachFileStandsAloneAndOrderIsKept)
{
    const QString big = test::sizedFile(files.filePath(QStringLiteral("big.bin")), dropFileSizeLimit + 1);
    // Four paths give four lines in the same order: a file, one that is a byte too large, one that
    // does not exist, and one whose extension has no known type. The last shows as "::" because
    // its MIME type is empty.
    bridge->deliverFiles({file(QStringLiteral("one.txt"), "first"), big, files.filePath(QStringLiteral("missing.txt")),
        file(QStringLiteral("two.unknownext"), "second")});
    ASSERT_TRUE(settle());
    EXPECT_EQ(seen,
        (QStringList{QStringLiteral("drop:one.txt:text/plain:first"), QStringLiteral("error:too_large"),
            QStringLiteral("error:materialization_failed"), QStringLiteral("drop:two.unknownext::second")}));
}

TEST_F(FileDropBridgeTest, OneDropIsCappedInFilesAndBytes)
{
    // Files that fail do not use up the drop's allowance.
    QStringList paths{files.filePath(QStringLiteral("missing.txt"))};
    // Together with the missing file this makes limit + 3 paths: one failure, then as many files
    // as the limit allows, then two refusals. If the failure used up a place, only limit - 1 files
    // would arrive and three would be refused.
    for (int i = 0; i < dropFileCountLimit + 2; ++i)
        paths.append(file(QStringLiteral("f%1.txt").arg(i), "x"));
    bridge->deliverFiles(paths);
    ASSERT_TRUE(settle());
    ASSERT_EQ(seen.size(), dropFileCountLimit + 3);
    EXPECT_EQ(seen.first(), QStringLiteral("error:materialization_failed"));
    EXPECT_EQ(seen.mid(1, dropFileCountLimit).filter(QStringLiteral("drop:")).size(), dropFileCountLimit);
    // The surplus files are refused one by one, each with its own error, although each holds a
    // single byte.
    EXPECT_EQ(seen.mid(dropFileCountLimit + 1), (QStringList{QStringLiteral("error:too_large"), QStringLiteral("error:too_large")}));

    // The byte allowance: the file that would pass it is refused whole.
    seen.clear();
    // With 10 bytes allowed, a.txt brings the total to 4 and b.txt to 8. c.txt would make 12 and
    // is refused without being counted, so d.txt still fits at 9. A refusal does not end the drop.
    bridge->setDropLimits(dropFileCountLimit, 10);
    bridge->deliverFiles({file(QStringLiteral("a.txt"), "aaaa"), file(QStringLiteral("b.txt"), "bbbb"),
        file(QStringLiteral("c.txt"), "cccc"), file(QStringLiteral("d.txt"), "d")});
    ASSERT_TRUE(settle());
    EXPECT_EQ(seen,
        (QStringList{QStringLiteral("drop:a.txt:text/plain:aaaa"), QStringLiteral("drop:b.txt:text/plain:bbbb"),
            QStringLiteral("error:too_large"), QStringLiteral("drop:d.txt:text/plain:d")}));
}

TEST_F(FileDropBridgeTest, LogCarriesSizesAndTypesButNeverFileNames)
{
    // One file succeeds and one cannot be found, so both the normal log message and the failure
    // message are produced, and both names contain "secret".
    bridge->deliverFiles({file(QStringLiteral("secret-diagnosis.txt"), "abc"),
        files.filePath(QStringLiteral("secret-missing.txt"))});
    ASSERT_TRUE(settle());
    ASSERT_EQ(seen.size(), 2);
    const QString all = log.join(QLatin1Char('\n'));
    EXPECT_FALSE(all.contains(QStringLiteral("secret"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Bridging dropped file (3 bytes, text/plain)"))) << all.toStdString();
    // The failure still has to be traceable, so the log carries a masked form of the name where
    // the name itself would stand.
    EXPECT_TRUE(all.contains(QStringLiteral("Dropped file unstatable: <mask.hash:"))) << all.toStdString();
}

TEST_F(FileDropBridgeTest, PromiseDropWithoutReceiversFailsOnceAndLeavesNoFolder)
{
    promiseDrop({});
    ASSERT_TRUE(settle());
    // With no receiver there is no file to blame, yet the page must hear that the drop came to
    // nothing: exactly one error, not silence.
    EXPECT_EQ(seen, QStringList{QStringLiteral("error:materialization_failed")});
    EXPECT_TRUE(test::dropFolders(temp.path()).isEmpty());
}

TEST_F(FileDropBridgeTest, FailingReceiverLosesOnlyItsOwnFile)
{
    auto good = std::make_shared<StubReceiver>(QStringLiteral("kept.txt"), "kept", StubReceiver::Mode::Write);
    auto bad = std::make_shared<StubReceiver>(QStringLiteral("lost.txt"), "", StubReceiver::Mode::Fail);
    // The failing receiver is listed first, yet its error comes last in `seen`: the files that
    // arrived are sent before the error that reports the losses.
    promiseDrop(Receivers{bad, good});
    // Both halves are needed: two events show what the page was told, and the idle state is what
    // the check for leftover folders relies on.
    ASSERT_TRUE(test::pumpUntil([this] { return seen.size() == 2 && bridge->isIdle(); }));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("drop:kept.txt:text/plain:kept"), QStringLiteral("error:materialization_failed")}));
    EXPECT_TRUE(test::dropFolders(temp.path()).isEmpty());
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("Promise materialization lost 1 of 2 file(s)")));
}

TEST_F(FileDropBridgeTest, AllPromisesWrittenDeliversWithoutError)
{
    QStringList folders;
    auto a = std::make_shared<StubReceiver>(QStringLiteral("a.txt"), "A", StubReceiver::Mode::Write);
    auto b = std::make_shared<StubReceiver>(QStringLiteral("b.txt"), "B", StubReceiver::Mode::Write);
    promiseDrop(Receivers{a, b});
    ASSERT_TRUE(test::pumpUntil([this] { return seen.size() == 2 && bridge->isIdle(); }));
    seen.sort(); // arrival order between two workers is theirs
    EXPECT_EQ(seen, (QStringList{QStringLiteral("drop:a.txt:text/plain:A"), QStringLiteral("drop:b.txt:text/plain:B")}));
    EXPECT_TRUE(test::dropFolders(temp.path()).isEmpty());
}

TEST_F(FileDropBridgeTest, OneReceiverMayBringSeveralFiles)
{
    // As a portal transfer or an archive manager's extraction answers.
    struct Several final : platform::FilePromiseReceiver {
        QStringList paths;
        // The folder on offer is ignored and the answer names files elsewhere, so the bridge
        // cannot assume that each path it is given lies inside its own folder.
        void receivePromisedFile(const QString &, Done done) override { done(paths, {}); }
    };
    auto several = std::make_shared<Several>();
    several->paths = {file(QStringLiteral("one.txt"), "1"), file(QStringLiteral("two.txt"), "2")};
    promiseDrop(Receivers{several});
    ASSERT_TRUE(test::pumpUntil([this] { return seen.size() == 2 && bridge->isIdle(); }));
    // Both files come from one answer, so their order is fixed and nothing is sorted before the
    // comparison.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("drop:one.txt:text/plain:1"), QStringLiteral("drop:two.txt:text/plain:2")}));
    // They were the source's own files: only the drop's folder goes.
    EXPECT_TRUE(QFileInfo::exists(several->paths.first()));
    EXPECT_TRUE(test::dropFolders(temp.path()).isEmpty());
}

TEST_F(FileDropBridgeTest, TimeoutDeliversWhatArrivedAndIgnoresLateAnswers)
{
    auto early = std::make_shared<StubReceiver>(QStringLiteral("early.txt"), "early", StubReceiver::Mode::Write);
    auto late = std::make_shared<StubReceiver>(QStringLiteral("late.txt"), "late", StubReceiver::Mode::Hold);
    promiseDrop(Receivers{early, late});
    // Waits until one receiver has answered and the other holds back. Advancing the clock sooner
    // could let the timeout overtake the early answer, and early.txt would be counted as lost.
    ASSERT_TRUE(test::pumpUntil([&] { return late->holding() && early->answered(); }));
    QCoreApplication::sendPostedEvents(); // the early answer reaches the main thread
    EXPECT_TRUE(seen.isEmpty()); // nothing goes before the drop ends

    // This stops one millisecond short of the 15 seconds, where nothing may be sent yet. The next
    // advance adds 1 ms, reaches 15,000 ms and ends the drop.
    scheduler.advance(std::chrono::milliseconds(14'999));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(seen.isEmpty());
    scheduler.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(test::pumpUntil([this] { return seen.size() == 2 && bridge->isIdle(); }));
    // late.txt was written to the drop's folder before its receiver held back, but it still counts
    // as lost: a file is delivered because its receiver answered, not because it exists.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("drop:early.txt:text/plain:early"), QStringLiteral("error:materialization_failed")}));
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("Promise materialization timed out after 15.0s")));

    ASSERT_TRUE(late->release()); // answers on this thread: the answer is posted
    QCoreApplication::sendPostedEvents();
    // The late answer names a file of a drop that has already been settled. It must add neither a
    // third event nor a second error, so the count stays at 2.
    EXPECT_EQ(seen.size(), 2);
    EXPECT_TRUE(test::dropFolders(temp.path()).isEmpty());
}

TEST_F(FileDropBridgeTest, TimeoutWithNothingReceivedSendsOneError)
{
    auto late = std::make_shared<StubReceiver>(QStringLiteral("late.txt"), "late", StubReceiver::Mode::Hold);
    promiseDrop(Receivers{late});
    ASSERT_TRUE(test::pumpUntil([&] { return late->holding(); }));
    // Uses the bridge's own constant, so the clock lands exactly on the deadline whatever its
    // value is.
    scheduler.advance(FileDropBridge::materializationTimeout);
    ASSERT_TRUE(test::pumpUntil([this] { return !seen.isEmpty() && bridge->isIdle(); }));
    // One lost file and an empty result are two reasons to complain, but the page gets a single
    // error. The log line below keeps the number of lost files.
    EXPECT_EQ(seen, QStringList{QStringLiteral("error:materialization_failed")});
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("Promise materialization yielded no files (lost=1)")));
    ASSERT_TRUE(late->release()); // answers on this thread: the answer is posted
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(seen.size(), 1);
}

TEST_F(FileDropBridgeTest, FolderThatCannotBeMadeFailsTheDrop)
{
    // The temporary root is a plain file: no folder can go inside it.
    bridge->setTemporaryRoot(file(QStringLiteral("not-a-dir"), "x"));
    auto receiver = std::make_shared<StubReceiver>(QStringLiteral("a.txt"), "A", StubReceiver::Mode::Write);
    promiseDrop(Receivers{receiver});
    ASSERT_TRUE(test::pumpUntil([this] { return !seen.isEmpty() && bridge->isIdle(); }));
    EXPECT_EQ(seen, QStringList{QStringLiteral("error:materialization_failed")});
    EXPECT_FALSE(receiver->holding());
}

TEST_F(FileDropBridgeTest, DropFolderIsPrivateToTheUser)
{
    // A held answer keeps the drop open, and with it the folder, long enough to look at its name
    // and permissions.
    auto late = std::make_shared<StubReceiver>(QStringLiteral("late.txt"), "late", StubReceiver::Mode::Hold);
    promiseDrop(Receivers{late});
    ASSERT_TRUE(test::pumpUntil([&] { return late->holding(); }));
    const QStringList folders = test::dropFolders(temp.path());
    ASSERT_EQ(folders.size(), 1);
    const QString name = folders.first();
    // After the fixed prefix come 36 characters, so a change in how the unique part is written
    // shows up here.
    EXPECT_EQ(name.size(), QStringLiteral("ZelmDropDestination-").size() + 36);
    // The whole name is put in upper case and then the prefix is restored. The result equals the
    // original only if the part after the prefix has no lower-case letters.
    EXPECT_EQ(name, name.toUpper().replace(QStringLiteral("ZELMDROPDESTINATION-"), QStringLiteral("ZelmDropDestination-")));
    const auto permissions = QFileInfo(temp.filePath(name)).permissions();
    // The bits are tested together, so one of them being set is enough to fail: the group may not
    // read the folder, and others may neither read nor enter it.
    EXPECT_FALSE(permissions & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther));
    // Answering lets the drop finish in the normal way, so the test does not end with a receiver
    // still waiting.
    late->release();
    ASSERT_TRUE(test::pumpUntil([this] { return !seen.isEmpty() && bridge->isIdle(); }));
}

TEST_F(FileDropBridgeTest, ViewGoneBeforeTheDropEndsSendsNothingButRemovesTheFolder)
{
    auto late = std::make_shared<StubReceiver>(QStringLiteral("late.txt"), "late", StubReceiver::Mode::Hold);
    promiseDrop(Receivers{late});
    ASSERT_TRUE(test::pumpUntil([&] { return late->holding(); }));
    // The bridge is destroyed while a receiver still owes its answer. The callback held by the
    // receiver must therefore remain callable without the bridge.
    bridge.reset();
    ASSERT_TRUE(late->release()); // answers on this thread: the answer is posted
    QCoreApplication::sendPostedEvents();
    // There is no bridge left to ask whether it is idle, so the disappearance of the folder itself
    // is the sign that the clean-up has run.
    ASSERT_TRUE(test::pumpUntil([&] { return test::dropFolders(temp.path()).isEmpty(); }));
    EXPECT_TRUE(seen.isEmpty());
}

} // namespace
} // namespace zelm::webview
