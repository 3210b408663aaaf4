// Thread, team and profile records, the thread filters and the agent row
// cache.
#include "sidebar/SidebarConfig.h"
#include "sidebar/SidebarDecoding.h"
#include "sidebar/SidebarProfile.h"
#include "sidebar/SidebarThread.h"
#include "sidebar/SidebarThreadPrefs.h"

#include "core/UserDefaults.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

namespace zelm::sidebar {
namespace {

// Turns short JSON texts into values and checks what the sidebar's records make of them: a decoded
// record, an empty result or a SidebarDecodeError. The thread filters are checked through their
// change signals and the rows they let through. The agent row cache is checked through a defaults
// file in a temporary directory, where the order of saving, damaging and clearing matters because
// each step builds on the one before.
AnyCodable json(const char *text)
{
    return AnyCodable::fromJson(text);
}

TEST(SidebarThreadRecord, DecodesAndComparesEveryField)
{
    // A key the record does not know is ignored, and an explicit null for an optional field reads
    // the same as a missing one.
    const SidebarThread a = SidebarThread::decode(
        json(R"({"_id":"t1","title":"Hello","isUnread":true,"isTask":null,"origin":"slack","extra":1})"));
    EXPECT_EQ(a._id, QStringLiteral("t1"));
    EXPECT_EQ(a.isUnread, true);
    EXPECT_EQ(a.isTask, std::nullopt);
    SidebarThread b = a;
    EXPECT_EQ(a, b);
    // Changing one late field alone shows that equality looks further than the id and title.
    b.origin = QStringLiteral("telegram");
    EXPECT_NE(a, b);

    // The id and title must be present and not null. An optional field may be absent, but a value
    // of the wrong type still fails the record.
    for (const char *bad : {R"({"title":"x"})", R"({"_id":null,"title":"x"})", R"({"_id":"a"})",
                            R"({"_id":"a","title":"x","isUnread":"yes"})", R"(["a"])"})
        EXPECT_THROW(SidebarThread::decode(json(bad)), SidebarDecodeError) << bad;
}

TEST(SidebarThreadRecord, PagesFailWhole)
{
    const auto page = SidebarThreadsPage::decode(json(R"({"page":[{"_id":"a","title":"A"}],"isDone":false})"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->page.size(), 1u);
    EXPECT_EQ(page->continueCursor, std::nullopt);
    // An empty value is no page at all and gives an empty optional, while a page that lacks isDone
    // throws.
    EXPECT_FALSE(SidebarThreadsPage::decode(AnyCodable()));
    EXPECT_THROW(SidebarThreadsPage::decode(json(R"({"page":[]})")), SidebarDecodeError);
    // The second thread has no title. The good first one is not returned alone, so a caller never
    // takes part of a page for the whole.
    EXPECT_THROW(SidebarThreadsPage::decode(json(R"({"page":[{"_id":"a","title":"A"},{"_id":"b"}],"isDone":true})")),
                 SidebarDecodeError);
}

TEST(SidebarThreadPrefs, ApplyTakesExactTrueAndNotifiesChangesOnly)
{
    SidebarThreadPrefs prefs;
    QSignalSpy tasks(&prefs, &SidebarThreadPrefs::filterTasksChanged);
    QSignalSpy any(&prefs, &SidebarThreadPrefs::changed);
    // The key "action" is no filter and is passed over. filterTasks goes from false to true, which
    // gives one signal of each kind.
    prefs.apply({{QStringLiteral("action"), QStringLiteral("sidebarThreads")},
                 {QStringLiteral("filterTasks"), QStringLiteral("true")}});
    EXPECT_TRUE(prefs.filterTasks());
    EXPECT_EQ(tasks.count(), 1);
    EXPECT_EQ(any.count(), 1);
    prefs.apply({{QStringLiteral("filterTasks"), QStringLiteral("true")}});
    EXPECT_EQ(any.count(), 1);
    for (const char *value : {"TRUE", "1", "", "True"}) {
        // Set back to true on each turn. Otherwise the first value would leave it false and the
        // others would pass without being tested.
        prefs.setShowPinned(true);
        prefs.apply({{QStringLiteral("showPinned"), QString::fromLatin1(value)}});
        EXPECT_FALSE(prefs.showPinned()) << value;
    }
    const int before = any.count();
    // A missing key leaves its filter alone; it does not count as false.
    prefs.apply({});
    EXPECT_EQ(any.count(), before);
}

TEST(SidebarThreadPrefs, FiltersByReadTaskAndRecording)
{
    const auto thread = [](const char *id, std::optional<bool> unread, std::optional<bool> task,
                           std::optional<bool> recording) {
        return SidebarThread{QString::fromLatin1(id), QString::fromLatin1(id), unread, std::nullopt, task, recording,
                             std::nullopt};
    };
    // "noflag", "task", "nulltask" and "rec" carry no unread flag, which lets the read filters
    // show how a missing flag is taken.
    const std::vector<SidebarThread> threads{thread("unread", true, {}, {}), thread("read", false, {}, {}),
                                             thread("noflag", {}, {}, {}), thread("task", {}, true, {}),
                                             thread("nulltask", {}, std::nullopt, {}), thread("rec", {}, {}, true)};
    const auto ids = [](const std::vector<SidebarThread> &list) {
        QStringList out;
        for (const auto &t : list)
            out << t._id;
        return out.join(',');
    };
    SidebarThreadPrefs prefs;
    // By default tasks are hidden, while read, unread and recorded threads are shown. A task flag
    // without a value is not a task.
    EXPECT_EQ(ids(prefs.visible(threads)), QStringLiteral("unread,read,noflag,nulltask,rec"));
    // Threads without an unread flag count as read, so they leave together with "read", the
    // recording included.
    prefs.setFilterRead(false);
    EXPECT_EQ(ids(prefs.visible(threads)), QStringLiteral("unread"));
    prefs.setFilterRead(true);
    prefs.setFilterUnread(false);
    EXPECT_EQ(ids(prefs.visible(threads)), QStringLiteral("read,noflag,nulltask,rec"));
    prefs.setFilterRead(false);
    EXPECT_TRUE(prefs.visible(threads).empty());
    EXPECT_EQ(uiPrefKey(SidebarUiPref::showRead), QStringLiteral("sidebarThreadsShowRead"));
    EXPECT_EQ(uiPrefKey(SidebarUiPref::pinnedOnHome), QStringLiteral("tasksShowPinnedOnHome"));
}

TEST(SidebarProfileRecords, AgentRowFromProfile)
{
    const auto row = [](const char *text) { return NimbetRowState::from(CurrentUserProfile::decode(json(text))); };
    // The row is made even though enabled is false. The name is trimmed, and an empty avatar
    // address stays an empty string instead of becoming no value.
    auto r = row(R"({"nimbet":{"enabled":false,"profile":{"id":"agent7","name":"  Nim  ","avatarUrl":""}}})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, QStringLiteral("Nim"));
    EXPECT_EQ(r->email, QStringLiteral("agent7@") + NimbetRowState::agentMailDomain());
    EXPECT_EQ(r->avatarUrl, QString());
    // The custom address wins over the profile id: "me" is used and "agent7" is not.
    r = row(R"({"nimbet":{"profile":{"id":"agent7","name":"N"}},"personalAssistant":{"customEmailAddress":"me"}})");
    EXPECT_EQ(r->email, QStringLiteral("me@") + NimbetRowState::agentMailDomain());
    // Empty strings count as missing for the address, so with no custom one and no id it falls
    // back to "nimbet".
    r = row(R"({"nimbet":{"profile":{"id":"","name":"N"}},"personalAssistant":{"customEmailAddress":""}})");
    EXPECT_EQ(r->email, QStringLiteral("nimbet@") + NimbetRowState::agentMailDomain());
    // A name of blanks alone is trimmed to nothing, and without a name there is no row.
    EXPECT_FALSE(row(R"({"nimbet":{"profile":{"name":"   "}}})"));
    EXPECT_FALSE(row(R"({"nimbet":null})"));
    EXPECT_FALSE(row(R"({})"));
    EXPECT_FALSE(row("null"));
    EXPECT_THROW(CurrentUserProfile::decode(json(R"({"firstName":3})")), SidebarDecodeError);
    EXPECT_THROW(CurrentUserProfile::decode(json(R"({"nimbet":{"enabled":"yes"}})")), SidebarDecodeError);
}

TEST(SidebarProfileRecords, AgentRowCacheRoundTripsAndClearsAtSignOut)
{
    // Declared before the defaults so that it is destroyed after them, and the file's directory
    // outlives its user.
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    const NimbetRowState row{QStringLiteral("Nim"), QStringLiteral("n@x"), std::nullopt};
    NimbetRowState::saveCached(defaults, row);
    // A missing avatar is left out of the stored JSON; it is not written as null.
    EXPECT_FALSE(defaults.dataValue(SidebarCacheKeys::cachedNimbetRow)->contains("avatarUrl"));
    EXPECT_EQ(NimbetRowState::loadCached(defaults), row);
    // This value lacks the email, so the whole row is refused.
    defaults.set(SidebarCacheKeys::cachedNimbetRow, QByteArray(R"({"name":"Nim"})"));
    EXPECT_EQ(NimbetRowState::loadCached(defaults), std::nullopt);
    // A damaged value is left in place.
    EXPECT_TRUE(defaults.contains(SidebarCacheKeys::cachedNimbetRow));
    // Saving no row removes the key, so an old row cannot come back at the next load.
    NimbetRowState::saveCached(defaults, std::nullopt);
    EXPECT_FALSE(defaults.contains(SidebarCacheKeys::cachedNimbetRow));

    NimbetRowState::saveCached(defaults, row);
    defaults.set(SidebarCacheKeys::cachedProfileImageUrl, QStringLiteral("https://img.example/a.png"));
    SidebarCacheKeys::clearAccountCaches(defaults);
    EXPECT_FALSE(defaults.contains(SidebarCacheKeys::cachedNimbetRow));
    EXPECT_FALSE(defaults.contains(SidebarCacheKeys::cachedProfileImageUrl));
}

TEST(SidebarProfileRecords, TeamsAndPinnedTasks)
{
    const auto squares = SidebarSquare::decodeList(json(R"([{"_id":"s1","name":"One","avatarImageUrl":null}])"));
    ASSERT_EQ(squares.size(), 1u);
    EXPECT_EQ(squares[0].avatarImageUrl, std::nullopt);
    // The first team has no name, and that fails the list although the second is complete.
    EXPECT_THROW(SidebarSquare::decodeList(json(R"([{"_id":"s1"},{"_id":"s2","name":"Two"}])")), SidebarDecodeError);

    const auto tasks = PinnedTask::decodeList(
        json(R"([{"_id":"k1","title":"","pinnedAt":1},{"_id":"k2","title":"T","pinnedAt":2,"agentSessionId":"s9"}])"));
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].displayTitle(), QStringLiteral("Untitled task"));
    EXPECT_EQ(tasks[0].href(), QStringLiteral("/?taskId=k1"));
    EXPECT_EQ(tasks[1].href(), QStringLiteral("/assistant/s9"));
    EXPECT_EQ(trimSpaces(QStringLiteral("\t a b \u00a0")), QStringLiteral("a b"));
    // Tabs, spaces and the no-break space are trimmed, but line breaks stay. Renaming a thread in
    // the model does drop a line break at the end.
    EXPECT_EQ(trimSpaces(QStringLiteral("\na\n")), QStringLiteral("\na\n"));
}

} // namespace
} // namespace zelm::sidebar
