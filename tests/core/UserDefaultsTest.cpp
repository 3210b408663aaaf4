/*
 * Drives a key-value store through its JSON file and checks both sides, the values in memory and
 * the text on disk. A typical test writes through one store and opens a second on the same path,
 * so what it reads back came from the file. Others change the file from outside with edit(), then
 * either wait in the event loop or call set() until the store has taken the change in, with a
 * signal spy telling which keys fired. The last test works on the process-wide standard store, so
 * what it writes outlives the test.
 */
#include "core/Logger.h"
#include "core/UserDefaults.h"

#include <QFile>
#include <QSaveFile>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using zelm::DefaultsValue;
using zelm::UserDefaults;

namespace {
QString key(const char *k) { return QString::fromUtf8(k); }

// A file that cannot be opened gives the same empty array as an empty file, so a comparison with
// known text fails either way.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// As an editor saves: a new file renamed over the old one, or the old one
// rewritten in place.
void edit(const QString &path, const QByteArray &text, bool inPlace)
{
    if (inPlace) {
        QFile f(path);
        // ASSERT_TRUE leaves this helper only, which must return void for it; the calling test
        // runs on with the failure recorded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The bytes may still sit in the buffer here; f closes on the return below and writes them
        // out.
        ASSERT_EQ(f.write(text), text.size());
        return;
    }
    QSaveFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    // QSaveFile fills a temporary file, and commit() renames it over the old one. Without the
    // commit the new text is dropped and the old file stays.
    ASSERT_TRUE(f.commit());
}

// Collects log messages while it lives. The sink holds a pointer to this object, so the destructor
// has to take it out before the lines are destroyed.
struct DefaultsLog {
    DefaultsLog()
    {
        zelm::Logger::setSink([this](zelm::Logger::Level, const char *, const QString &message) { lines << message; });
    }
    ~DefaultsLog() { zelm::Logger::setSink({}); }
    // Matches any part of a message, case included, so a test names a telling phrase and not the
    // full wording.
    bool mention(const QString &text) const { return !lines.filter(text).isEmpty(); }
    QStringList lines;
};
} // namespace

TEST(UserDefaults, KindsStayApartAcrossAReload)
{
    QTemporaryDir dir;
    // The folder "sub" does not exist yet, so the first set() also has to create it.
    const QString path = dir.filePath(QStringLiteral("sub/defaults.json"));
    DefaultsValue::Dictionary dict;
    dict.insert(QStringLiteral("n"), DefaultsValue(std::int64_t(7)));
    // A key that resembles a tag must come back as an ordinary entry; the comparison with dict
    // after the reload checks that.
    dict.insert(QStringLiteral("$data"), DefaultsValue(QStringLiteral("looks like a tag")));
    {
        UserDefaults d(path);
        ASSERT_TRUE(d.set(key("flag"), true));
        // This is 2^53 + 1, which a double cannot hold: a detour through one would bring back
        // 9007199254740992.
        ASSERT_TRUE(d.set(key("count"), std::int64_t(9007199254740993)));
        // Written as a bare 2 this would read back as an integer, so the file has to keep the kind
        // along with the value.
        ASSERT_TRUE(d.set(key("whole"), 2.0));
        ASSERT_TRUE(d.set(key("ratio"), 0.25));
        ASSERT_TRUE(d.set(key("name"), QStringLiteral("a/b \"c\"")));
        // The length is given because the first byte is zero and would end a C string at once. The
        // 0xFF is not valid UTF-8, so the bytes cannot pass as text either.
        ASSERT_TRUE(d.set(key("blob"), QByteArray("\x00\x01\xff", 3)));
        ASSERT_TRUE(d.set(key("list"), DefaultsValue::Array{DefaultsValue(true), DefaultsValue(QStringLiteral("1"))}));
        ASSERT_TRUE(d.set(key("dict"), dict));
        // JSON has no number for NaN, so a plain number would lose it.
        ASSERT_TRUE(d.set(key("nan"), std::nan("")));
    }
    // The first store is gone by now; whatever this one knows it read from the file.
    UserDefaults d(path);
    EXPECT_EQ(d.boolValue(key("flag")), true);
    // Asking with the wrong getter gives nullopt and no conversion.
    EXPECT_EQ(d.integerValue(key("flag")), std::nullopt) << "a bool is not a number";
    EXPECT_EQ(d.integerValue(key("count")), 9007199254740993);
    EXPECT_EQ(d.doubleValue(key("count")), std::nullopt);
    EXPECT_EQ(d.doubleValue(key("whole")), 2.0);
    EXPECT_EQ(d.integerValue(key("whole")), std::nullopt) << "a whole double stays a double";
    EXPECT_EQ(d.doubleValue(key("ratio")), 0.25);
    EXPECT_EQ(d.stringValue(key("name")), QStringLiteral("a/b \"c\""));
    EXPECT_EQ(d.dataValue(key("blob")), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(d.stringValue(key("blob")), std::nullopt);
    // Stops here if the array is absent, since the next line dereferences the optional.
    ASSERT_TRUE(d.arrayValue(key("list")));
    EXPECT_EQ(*d.arrayValue(key("list")), (DefaultsValue::Array{DefaultsValue(true), DefaultsValue(QStringLiteral("1"))}));
    EXPECT_EQ(d.dictionaryValue(key("dict")), dict);
    ASSERT_TRUE(d.doubleValue(key("nan")));
    // NaN is unequal to itself, so an EXPECT_EQ could not confirm it.
    EXPECT_TRUE(std::isnan(*d.doubleValue(key("nan"))));
    EXPECT_FALSE(d.contains(key("missing")));
    EXPECT_EQ(d.boolValue(key("missing"), true), true);
}

TEST(UserDefaults, SignalsChangesOnlyAndRemoves)
{
    QTemporaryDir dir;
    UserDefaults d(dir.filePath(QStringLiteral("defaults.json")));
    // Five calls, three signals: setting "dark" again and removing an absent key change nothing
    // and stay silent.
    QSignalSpy spy(&d, &UserDefaults::changed);
    d.set(key("theme"), QStringLiteral("dark"));
    d.set(key("theme"), QStringLiteral("dark"));
    d.set(key("theme"), QStringLiteral("light"));
    d.remove(key("theme"));
    d.remove(key("theme"));
    ASSERT_EQ(spy.count(), 3);
    EXPECT_FALSE(d.contains(key("theme")));
    UserDefaults again(dir.filePath(QStringLiteral("defaults.json")));
    EXPECT_FALSE(again.contains(key("theme")));
}

TEST(UserDefaults, AnUnreadableFileIsSetAsideNotOverwritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The text breaks off inside "true", so it does not parse as JSON.
        f.write("{\"half\": tru");
    }
    UserDefaults d(path);
    EXPECT_FALSE(d.contains(key("half")));
    // Construction still succeeds on such a file: the store starts without its keys and tells of
    // the failure through lastError().
    EXPECT_FALSE(d.lastError().isEmpty());
    ASSERT_TRUE(d.set(key("k"), true));
    // The original bytes must be found here once a write has gone through, while the new value
    // sits in the file at the usual path.
    QFile aside(path + QStringLiteral(".corrupt"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("{\"half\": tru"));
    EXPECT_EQ(UserDefaults(path).boolValue(key("k")), true);
}

TEST(UserDefaults, AFailedWriteKeepsThePreviousState)
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("file"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The parent "folder" is a file: nothing can be written below it.
    UserDefaults d(blocker + QStringLiteral("/defaults.json"));
    QSignalSpy spy(&d, &UserDefaults::changed);
    // A failed set() returns false and leaves no trace: the value is not in memory and nobody is
    // told of a change, so memory never runs ahead of the disk.
    EXPECT_FALSE(d.set(key("k"), true));
    EXPECT_FALSE(d.contains(key("k")));
    EXPECT_EQ(spy.count(), 0);
}

// The file edited while the app runs (as the contacts tool tells the person
// to): a watching store takes the edit in as it lands, in its kinds, and
// fires for the keys that differ; the next write keeps the edit.
TEST(UserDefaults, AWatchingStoreTakesInEditsOfItsFileAndKeepsThemOnTheNextWrite)
{
    // The two ways of saving look different to a file watch: a rename puts another file at the
    // path, while rewriting in place can show the file empty for a moment.
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "rewritten in place" : "replaced by a rename");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ZelmAssistant/defaults.json"));
        UserDefaults d(path);
        ASSERT_TRUE(d.set(key("theme"), QStringLiteral("dark")));
        ASSERT_TRUE(d.set(key("gain"), 2.5));
        ASSERT_TRUE(d.set(key("kept"), true));
        d.watchFile();
        // Made after the three set() calls, so it counts only what the edits cause.
        QSignalSpy spy(&d, &UserDefaults::changed);

        // "theme" and "kept" repeat their stored values and must not fire. "gain" goes from the
        // double 2.5 to the integer 3, and the other two keys are new, which makes three signals.
        edit(path,
             "{\"theme\": \"dark\", \"gain\": 3, \"kept\": true, \"contactsFolder\": \"/home/a/vcards\", "
             "\"flag\": false}",
             inPlace);
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.contains(key("contactsFolder")); }, 5000)) << "the edit never arrived";
        QStringList fired;
        for (const QList<QVariant> &call : spy)
            fired << call.at(0).toString();
        // Sorted because the order of the signals within one reload is not what is tested.
        fired.sort();
        EXPECT_EQ(fired, (QStringList{key("contactsFolder"), key("flag"), key("gain")}));
        EXPECT_EQ(d.stringValue(key("contactsFolder")), QStringLiteral("/home/a/vcards"));
        EXPECT_EQ(d.integerValue(key("gain")), 3) << "a whole number as written";
        EXPECT_EQ(d.doubleValue(key("gain")), std::nullopt);
        EXPECT_EQ(d.boolValue(key("flag")), false);
        EXPECT_EQ(d.stringValue(key("flag")), std::nullopt);

        // A key removed in the editor goes, and the next write of the app
        // keeps what the person wrote.
        edit(path, "{\"theme\": \"dark\", \"contactsFolder\": \"/home/a/vcards\"}", inPlace);
        // That this second edit arrives shows the watch outlived the first, even where a rename
        // replaced the file it was set on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !d.contains(key("kept")); }, 5000));
        ASSERT_TRUE(d.set(key("theme"), QStringLiteral("light")));
        UserDefaults again(path);
        EXPECT_EQ(again.stringValue(key("contactsFolder")), QStringLiteral("/home/a/vcards"));
        EXPECT_EQ(again.stringValue(key("theme")), QStringLiteral("light"));
        EXPECT_FALSE(again.contains(key("kept")));
    }
}

// Without a watch (or before it has told), a write first takes in what
// changed on disk: the edit is not written over with the values in memory.
TEST(UserDefaults, AWriteAfterAnOutsideEditKeepsTheEdit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    UserDefaults d(path);
    ASSERT_TRUE(d.set(key("theme"), QStringLiteral("dark")));
    // No watchFile() here, so set() itself has to notice that the file has changed.
    edit(path, "{\"theme\": \"dark\", \"contactsFolder\": \"/srv/cards\"}", false);
    QSignalSpy spy(&d, &UserDefaults::changed);
    ASSERT_TRUE(d.set(key("placement"), QStringLiteral("1,2,3,4")));
    // Taking in the edit fires first, for "contactsFolder", and then the store's own write fires
    // for "placement"; "theme" is the same on both sides.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), key("contactsFolder"));
    EXPECT_EQ(spy.at(1).at(0).toString(), key("placement"));
    UserDefaults again(path);
    EXPECT_EQ(again.stringValue(key("contactsFolder")), QStringLiteral("/srv/cards"));
    EXPECT_EQ(again.stringValue(key("placement")), QStringLiteral("1,2,3,4"));
    EXPECT_EQ(again.stringValue(key("theme")), QStringLiteral("dark"));
}

// An edit that does not read (a typo, half saved) is the person's file: the
// store keeps the values in use, writes nothing over it, says so in the log,
// and takes the file in again once it reads.
TEST(UserDefaults, AnEditThatDoesNotReadIsLeftAsItIsUntilItReadsAgain)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    UserDefaults d(path);
    ASSERT_TRUE(d.set(key("theme"), QStringLiteral("dark")));
    d.watchFile();
    DefaultsLog log;
    // Only the closing brace is missing; adding it further down makes the same text readable.
    const QByteArray broken = "{\"theme\": \"light\", \"contactsFolder\": \"/srv/cards\"";
    edit(path, broken, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.mention(QStringLiteral("not a defaults file")); }, 5000))
        << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(d.stringValue(key("theme")), QStringLiteral("dark")) << "the values in use stay";

    QSignalSpy spy(&d, &UserDefaults::changed);
    // Both kinds of write are refused while the file does not read, since saving would replace the
    // person's text with the values in memory.
    EXPECT_FALSE(d.set(key("placement"), QStringLiteral("1,2,3,4")));
    EXPECT_FALSE(d.remove(key("theme")));
    EXPECT_EQ(contents(path), broken) << "the person's file is written over";
    // Setting aside is for a file that is unreadable when the store opens; one that breaks while
    // the store is in use stays where it is.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".corrupt")));
    EXPECT_TRUE(log.mention(QStringLiteral("placement not saved")));
    EXPECT_EQ(spy.count(), 0);

    edit(path, broken + "}", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.stringValue(key("theme")) == QStringLiteral("light"); }, 5000));
    EXPECT_TRUE(d.set(key("placement"), QStringLiteral("1,2,3,4")));
    UserDefaults again(path);
    EXPECT_EQ(again.stringValue(key("contactsFolder")), QStringLiteral("/srv/cards"));
    EXPECT_EQ(again.stringValue(key("placement")), QStringLiteral("1,2,3,4"));
}

// The app's own store (the one the contacts tool's message sends the person
// to) is the watching kind.
TEST(UserDefaults, TheStandardStoreTakesInEditsAsTheyLand)
{
    UserDefaults &standard = UserDefaults::standard();
    // Writing first makes sure the folder exists, as edit() cannot create one. No watchFile() is
    // called: the standard store has to be watching already.
    ASSERT_TRUE(standard.set(key("theme"), QStringLiteral("dark")));
    edit(UserDefaults::standardPath(), "{\"theme\": \"dark\", \"contactsFolder\": \"/srv/cards\"}", false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return standard.stringValue(key("contactsFolder")).has_value(); }, 5000));
}
