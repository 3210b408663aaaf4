#include "core/UserDefaults.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using zelm::DefaultsValue;
using zelm::UserDefaults;

namespace {
QString key(const char *k) { return QString::fromUtf8(k); }
} // namespace

TEST(UserDefaults, KindsStayApartAcrossAReload)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/defaults.json"));
    DefaultsValue::Dictionary dict;
    dict.insert(QStringLiteral("n"), DefaultsValue(std::int64_t(7)));
    dict.insert(QStringLiteral("$data"), DefaultsValue(QStringLiteral("looks like a tag")));
    {
        UserDefaults d(path);
        ASSERT_TRUE(d.set(key("flag"), true));
        ASSERT_TRUE(d.set(key("count"), std::int64_t(9007199254740993)));
        ASSERT_TRUE(d.set(key("whole"), 2.0));
        ASSERT_TRUE(d.set(key("ratio"), 0.25));
        ASSERT_TRUE(d.set(key("name"), QStringLiteral("a/b \"c\"")));
        ASSERT_TRUE(d.set(key("blob"), QByteArray("\x00\x01\xff", 3)));
        ASSERT_TRUE(d.set(key("list"), DefaultsValue::Array{DefaultsValue(true), DefaultsValue(QStringLiteral("1"))}));
        ASSERT_TRUE(d.set(key("dict"), dict));
        ASSERT_TRUE(d.set(key("nan"), std::nan("")));
    }
    UserDefaults d(path);
    EXPECT_EQ(d.boolValue(key("flag")), true);
    EXPECT_EQ(d.integerValue(key("flag")), std::nullopt) << "a bool is not a number";
    EXPECT_EQ(d.integerValue(key("count")), 9007199254740993);
    EXPECT_EQ(d.doubleValue(key("count")), std::nullopt);
    EXPECT_EQ(d.doubleValue(key("whole")), 2.0);
    EXPECT_EQ(d.integerValue(key("whole")), std::nullopt) << "a whole double stays a double";
    EXPECT_EQ(d.doubleValue(key("ratio")), 0.25);
    EXPECT_EQ(d.stringValue(key("name")), QStringLiteral("a/b \"c\""));
    EXPECT_EQ(d.dataValue(key("blob")), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(d.stringValue(key("blob")), std::nullopt);
    ASSERT_TRUE(d.arrayValue(key("list")));
    EXPECT_EQ(*d.arrayValue(key("list")), (DefaultsValue::Array{DefaultsValue(true), DefaultsValue(QStringLiteral("1"))}));
    EXPECT_EQ(d.dictionaryValue(key("dict")), dict);
    ASSERT_TRUE(d.doubleValue(key("nan")));
    EXPECT_TRUE(std::isnan(*d.doubleValue(key("nan"))));
    EXPECT_FALSE(d.contains(key("missing")));
    EXPECT_EQ(d.boolValue(key("missing"), true), true);
}

TEST(UserDefaults, SignalsChangesOnlyAndRemoves)
{
    QTemporaryDir dir;
    UserDefaults d(dir.filePath(QStringLiteral("defaults.json")));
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
        f.write("{\"half\": tru");
    }
    UserDefaults d(path);
    EXPECT_FALSE(d.contains(key("half")));
    EXPECT_FALSE(d.lastError().isEmpty());
    ASSERT_TRUE(d.set(key("k"), true));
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
    EXPECT_FALSE(d.set(key("k"), true));
    EXPECT_FALSE(d.contains(key("k")));
    EXPECT_EQ(spy.count(), 0);
}
