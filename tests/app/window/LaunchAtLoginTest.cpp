// The launch-at-login toggle over the real autostart entry: serialised
// calls off the main thread, only the latest answer published.
#include "Wait.h"
#include "WindowTesting.h"

#include "app/window/LaunchAtLogin.h"
#include "core/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace zelm;
using zelm::test::pumpUntil;

namespace {

// Wraps a coroutine so that a test can poll for its end. The task and the flag are taken by value,
// so the coroutine's own frame keeps both alive after the caller has moved on. The flag turns true
// only once the awaited task has run to its end; a task that never gets there leaves it false,
// which the test that destroys the toggle mid-call relies on.
QCoro::Task<void> markDone(QCoro::Task<void> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}

// The returned task is dropped on purpose: a QCoro task starts running when it is called and is
// not cancelled when its handle goes away. By the time this returns, the code up to the first
// suspension has run, so tests can check the toggle's immediate state on the next line.
std::shared_ptr<bool> start(QCoro::Task<void> task)
{
    auto done = std::make_shared<bool>(false);
    markDone(std::move(task), done);
    return done;
}

// The real autostart entry, with a gate that holds service calls back and a
// record of what ran, in which order and on which thread.
class GatedAutostart final : public LaunchAtLoginService {
public:
    // Takes its own copy of the entry. The fixture's copy names the same file, so tests can look
    // at the path without going through the gate or the record.
    explicit GatedAutostart(XdgAutostart autostart) : m_autostart(std::move(autostart)) {}

    // Reads are recorded but never held back; the gate applies to writes only.
    bool isEnabled() const override
    {
        record(QStringLiteral("read"));
        return m_autostart.isEnabled();
    }
    // Waits at the gate before recording, so the list shows when a call really ran, not when it
    // was asked for.
    void setEnabled(bool enabled) override
    {
        {
            // The lock is scoped to the wait because record() takes the same mutex, which is not
            // recursive; holding it further would deadlock.
            std::unique_lock lock(m_mutex);
            // The predicate lets a call straight through when the gate is already open and guards
            // against spurious wake-ups.
            m_cv.wait(lock, [&] { return m_open; });
        }
        record(enabled ? QStringLiteral("set on") : QStringLiteral("set off"));
        m_autostart.setEnabled(enabled);
    }

    // Holds back only writes that have not yet passed the wait. Tests close the gate before
    // starting a toggle, so that the write cannot slip through first.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    QStringList calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    bool anyOnMainThread() const
    {
        std::lock_guard lock(m_mutex);
        return m_onMain;
    }

private:
    // Const because isEnabled() is const and records too, which is why the mutex, the list and the
    // flag are mutable. Workers write here while the test's thread polls calls(), so each access
    // takes the lock.
    void record(const QString &call) const
    {
        std::lock_guard lock(m_mutex);
        m_calls.append(call);
        // Sticky: one call on the main thread keeps this true for the rest of the test.
        m_onMain = m_onMain || QThread::currentThread() == QCoreApplication::instance()->thread();
    }

    XdgAutostart m_autostart;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = true;
    mutable QStringList m_calls;
    mutable bool m_onMain = false;
};

class LaunchAtLoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
        service = std::make_shared<GatedAutostart>(autostart);
    }

    // Tells "never written" (nullopt) from a stored false.
    std::optional<bool> stored() const { return defaults->boolValue(QStringLiteral("launchAtLogin")); }

    QTemporaryDir dir;
    // The entry lives under the temporary directory, so no real autostart folder is touched. It
    // needs dir to be declared before it.
    XdgAutostart autostart{dir.filePath(QStringLiteral("autostart")), QStringLiteral("zelm-assistant.desktop"),
                           QStringLiteral("/usr/bin/zelm-assistant")};
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<GatedAutostart> service;
};

TEST_F(LaunchAtLoginTest, ToggleFollowsTheClickThenTheEntryFile)
{
    LaunchAtLogin login(service, *defaults);
    EXPECT_FALSE(login.isEnabled());
    QSignalSpy changes(&login, &LaunchAtLogin::isEnabledChanged);

    auto on = start(login.setEnabled(true));
    EXPECT_TRUE(login.isEnabled()); // at once
    ASSERT_TRUE(pumpUntil([&] { return *on; }));
    EXPECT_TRUE(QFile::exists(autostart.filePath()));
    EXPECT_EQ(stored(), true);

    auto off = start(login.setEnabled(false));
    ASSERT_TRUE(pumpUntil([&] { return *off; }));
    EXPECT_FALSE(login.isEnabled());
    EXPECT_FALSE(QFile::exists(autostart.filePath()));
    EXPECT_EQ(stored(), false);
    // One change for each click. The answers read back from the entry agreed with the clicks and
    // so raised no further signal.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_FALSE(service->anyOnMainThread());
}

TEST_F(LaunchAtLoginTest, QuickOnOffRunsBothCallsInOrderAndPublishesOnlyTheSecond)
{
    LaunchAtLogin login(service, *defaults);
    QSignalSpy changes(&login, &LaunchAtLogin::isEnabledChanged);
    // With the gate shut, the first write cannot finish before the second click is made.
    service->close();
    auto on = start(login.setEnabled(true));
    auto off = start(login.setEnabled(false));
    // Two clicks have already moved the toggle from false to true and back, with no write done
    // yet.
    EXPECT_FALSE(login.isEnabled());
    service->open();
    ASSERT_TRUE(pumpUntil([&] { return *on && *off; }));

    // Each write is followed by its own read, and the second pair starts only after the first has
    // ended. The list begins with "set on", so constructing the toggle asked the service nothing.
    EXPECT_EQ(service->calls(), (QStringList{QStringLiteral("set on"), QStringLiteral("read"),
                                             QStringLiteral("set off"), QStringLiteral("read")}));
    EXPECT_FALSE(login.isEnabled());
    EXPECT_EQ(stored(), false);
    EXPECT_FALSE(QFile::exists(autostart.filePath()));
    // The clicks only; the first call's answer (true) never showed.
    ASSERT_EQ(changes.count(), 2);
    EXPECT_EQ(changes.at(0).at(0).toBool(), true);
    EXPECT_EQ(changes.at(1).at(0).toBool(), false);
}

TEST_F(LaunchAtLoginTest, FailedRegistrationSpringsBackToTheRealStateAndLogs)
{
    // A plain file stands where the entry's parent directory would have to be, so the directory
    // cannot be created and the registration fails.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto failing = std::make_shared<GatedAutostart>(XdgAutostart(
        dir.filePath(QStringLiteral("blocked/autostart")), QStringLiteral("zelm-assistant.desktop"), QStringLiteral("/x")));
    LaunchAtLogin login(failing, *defaults);
    test::CapturedLog log("preferences");

    auto on = start(login.setEnabled(true));
    EXPECT_TRUE(login.isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return *on; }));
    // The click showed true at once; after the failure the toggle shows what the entry says, and
    // the stored value follows it.
    EXPECT_FALSE(login.isEnabled());
    EXPECT_EQ(stored(), false);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, Logger::Level::Error);
    EXPECT_TRUE(log.lines[0].message.startsWith(QLatin1String("Launch-at-login toggle failed: ")));
}

TEST_F(LaunchAtLoginTest, RefreshCorrectsTheMirrorAndSupersedesARunningToggle)
{
    // The mirror says on, but the user removed the entry meanwhile.
    defaults->set(QStringLiteral("launchAtLogin"), true);
    {
        // The constructor trusts the stored value: it shows true although no entry exists, until
        // refresh() reads the service and corrects both toggle and store.
        LaunchAtLogin login(service, *defaults);
        EXPECT_TRUE(login.isEnabled());
        auto refreshed = start(login.refresh());
        ASSERT_TRUE(pumpUntil([&] { return *refreshed; }));
        EXPECT_FALSE(login.isEnabled());
        EXPECT_EQ(stored(), false);
    }

    LaunchAtLogin login(service, *defaults);
    service->close();
    auto toggled = start(login.setEnabled(true));
    // Asked for while the write is still held. Had it read straight away, it would have found no
    // entry and published false.
    auto refreshed = start(login.refresh());
    service->open();
    ASSERT_TRUE(pumpUntil([&] { return *toggled && *refreshed; }));
    // The refresh read after the toggle's call had finished.
    EXPECT_EQ(service->calls().mid(1), (QStringList{QStringLiteral("set on"), QStringLiteral("read"),
                                                    QStringLiteral("read")}));
    EXPECT_TRUE(login.isEnabled());
    EXPECT_EQ(stored(), true);
}

TEST_F(LaunchAtLoginTest, GoingAwayWhileACallRunsLeavesTheCallToFinish)
{
    auto login = std::make_unique<LaunchAtLogin>(service, *defaults);
    service->close();
    auto on = start(login->setEnabled(true));
    auto off = start(login->setEnabled(false));
    // Destroyed with one toggle held at the gate and another behind it. The test keeps its own
    // reference to the service, so the gate can still be opened.
    login.reset();
    service->open();
    // The running call completes on its worker; nothing is published.
    ASSERT_TRUE(pumpUntil([&] { return service->calls().contains(QStringLiteral("set on")); }));
    // Its hand-back has reached the main thread and found the toggle gone.
    ASSERT_TRUE(test::waitForWorkers());
    // Neither coroutine reached its end, and nothing was stored: a click alone does not write the
    // preference.
    EXPECT_FALSE(*on);
    EXPECT_FALSE(*off);
    EXPECT_EQ(stored(), std::nullopt);
}

} // namespace
