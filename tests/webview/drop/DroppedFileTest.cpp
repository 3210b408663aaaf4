// Reading a dropped file into its page event, with the event script run in a
// real JavaScript engine to see what the page would receive.
#include "webview/drop/DroppedFile.h"

#include "DropTestSupport.h"

#include <QJSEngine>
#include <QJSValue>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelm::webview {
namespace {

using Outcome = DroppedFile::Outcome;

// Runs the dispatch script with a window that records the event's detail.
QJSValue detailOf(const QString &script)
{
    // One engine serves all calls, so its globals outlive a call. The setup script sets `__seen`
    // back to null each time, so a script that dispatches nothing yields null and not the event of
    // an earlier call.
    static QJSEngine engine;
    engine.evaluate(QStringLiteral(
        "var __seen = null;"
        "function CustomEvent(type, init) { this.type = type; this.detail = init.detail; }"
        "var window = { dispatchEvent: function (e) { __seen = e; } };"));
    const QJSValue result = engine.evaluate(script);
    // A script that throws is reported here without ending the helper, because a function that
    // returns a value cannot use a fatal assertion. The caller then gets whatever `__seen` holds.
    EXPECT_FALSE(result.isError()) << result.toString().toStdString();
    return engine.globalObject().property(QStringLiteral("__seen"));
}

TEST(DroppedFileTest, SizeLimitIsInclusiveAndNothingOversizedIsRead)
{
    QTemporaryDir dir;
    // The sizes sit on both sides of the edge: 0 bytes and exactly the limit are Ready, and one
    // byte more is TooLarge.
    struct Case {
        const char *name;
        qint64 size;
        Outcome expected;
    } cases[] = {
        {"empty.txt", 0, Outcome::Ready},
        {"exact.bin", dropFileSizeLimit, Outcome::Ready},
        {"over.bin", dropFileSizeLimit + 1, Outcome::TooLarge},
    };
    for (const Case &c : cases) {
        const QString path = test::sizedFile(dir.filePath(QString::fromLatin1(c.name)), c.size);
        ASSERT_FALSE(path.isEmpty());
        const DroppedFile file = readDroppedFile(path);
        EXPECT_EQ(file.outcome, c.expected) << c.name;
        EXPECT_EQ(file.size, c.size) << c.name;
        // A script exists exactly when the outcome is Ready. The zero-byte file is Ready too, so
        // it must have a script although it has no content.
        EXPECT_EQ(file.script.isEmpty(), c.expected != Outcome::Ready) << c.name;
    }
}

TEST(DroppedFileTest, FileThatGrowsPastTheLimitAfterMeasuringIsTooLarge)
{
    // Read at most limit + 1 bytes: the limit holds even for a file whose
    // size was stated smaller (here: a limit below the real size).
    QTemporaryDir dir;
    const QString path = test::writeFile(dir.filePath(QStringLiteral("grows.txt")), QByteArray(100, 'x'));
    // The second argument replaces the default limit, so a 100-byte file is tried against 10 bytes
    // and no large file has to be written.
    const DroppedFile file = readDroppedFile(path, 10);
    EXPECT_EQ(file.outcome, Outcome::TooLarge);
    EXPECT_TRUE(file.script.isEmpty());
}

TEST(DroppedFileTest, MissingFilesAndFoldersAreUnstatable)
{
    QTemporaryDir dir;
    EXPECT_EQ(readDroppedFile(dir.filePath(QStringLiteral("gone.txt"))).outcome, Outcome::Unstatable);
    // The folder carries an image's extension, so a check of the name alone would take it for a
    // file.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.png")));
    EXPECT_EQ(readDroppedFile(dir.filePath(QStringLiteral("folder.png"))).outcome, Outcome::Unstatable);
}

TEST(DroppedFileTest, PageReceivesNameMimeTypeAndExactBytes)
{
    QTemporaryDir dir;
    // The content holds each byte value from 0 to 255 once, including NUL and sequences that are
    // not valid UTF-8. A detour through text would change it.
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    struct Case {
        QString name;
        QString mime;
    } cases[] = {
        {QStringLiteral("photo.png"), QStringLiteral("image/png")},
        {QStringLiteral("notes.pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("data.zzqqxx"), QString()},
        {QStringLiteral("noextension"), QString()},
        // A hostile name stays data: quotes, a line separator, a backslash, markup.
        {QStringLiteral("a'b\"c\u2028<!-- \\ <script>.txt"), QStringLiteral("text/plain")},
    };
    for (const Case &c : cases) {
        const QString path = test::writeFile(dir.filePath(c.name), bytes);
        ASSERT_FALSE(path.isEmpty()) << c.name.toStdString();
        const DroppedFile file = readDroppedFile(path);
        ASSERT_EQ(file.outcome, Outcome::Ready);
        EXPECT_EQ(file.mimeType, c.mime);
        const QJSValue detail = detailOf(file.script);
        EXPECT_EQ(detail.property(QStringLiteral("type")).toString(), QStringLiteral("zelm:native-file-drop"));
        // detailOf returns the whole event in spite of its name, so the payload is one level
        // further down, under `detail`.
        const QJSValue d = detail.property(QStringLiteral("detail"));
        EXPECT_EQ(d.property(QStringLiteral("name")).toString(), c.name);
        EXPECT_EQ(d.property(QStringLiteral("mimeType")).toString(), c.mime);
        const QString base64 = d.property(QStringLiteral("dataBase64")).toString();
        // fromBase64 skips characters outside its alphabet by default, so the comparison below
        // would pass even with line breaks in the text. They have to be ruled out separately.
        EXPECT_FALSE(base64.contains(QLatin1Char('\n')));
        EXPECT_EQ(QByteArray::fromBase64(base64.toLatin1()), bytes);
    }
}

TEST(DroppedFileTest, MaskedNameHidesTheNameButTellsNamesApart)
{
    const QString a = maskedFileName(QStringLiteral("tax-return-2026.pdf"));
    EXPECT_FALSE(a.contains(QStringLiteral("tax")));
    // The mask is repeatable: equal names give equal masks, so log lines about one file can be
    // matched. The next check changes a single digit, 2026 to 2025, and must get another mask.
    EXPECT_EQ(a, maskedFileName(QStringLiteral("tax-return-2026.pdf")));
    EXPECT_NE(a, maskedFileName(QStringLiteral("tax-return-2025.pdf")));
}

} // namespace
} // namespace zelm::webview
