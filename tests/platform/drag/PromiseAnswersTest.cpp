// The answers a promise hands to the drop's receiver, and the names a drag's
// source may suggest.
#include "platform/drag/PromiseAnswers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelm::platform {
namespace {

// Checks what a drop's receiver gets from the promise classes, and how a suggested file name is
// cut down to a bare one. Each test passes a callback made by recordInto() to
// receivePromisedFile() and then looks at what it recorded: paths on success, an error text on
// failure. The calls are counted as well, so a second answer would show.
struct Seen {
    int calls = 0;
    QStringList paths;
    QString error;
};

// The callback keeps a reference, so the Seen has to outlive the promise's last answer.
FilePromiseReceiver::Done recordInto(Seen &seen)
{
    return [&seen](const QStringList &paths, const QString &error) {
        ++seen.calls;
        seen.paths = paths;
        seen.error = error;
    };
}

TEST(AnsweredLaterTest, TheFirstAnswerReachesTheReceiverWhicheverComesFirst)
{
    // Asked before the answer: the answer goes out when it comes.
    AnsweredLater before;
    Seen early;
    before.receivePromisedFile(QStringLiteral("/unused"), recordInto(early));
    EXPECT_EQ(early.calls, 0);
    before.answer({QStringLiteral("/a"), QStringLiteral("/b")}, {});
    // A promise is answered once: this second answer neither calls the receiver again nor replaces
    // the paths.
    before.answer({}, QStringLiteral("too late"));
    EXPECT_EQ(early.calls, 1);
    EXPECT_EQ(early.paths, (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    EXPECT_TRUE(early.error.isEmpty());

    // Asked after it: at once.
    Seen late;
    // The promise is a temporary that is gone after this statement, so the callback must have run
    // inside the call.
    brokenPromise(QStringLiteral("no source"))->receivePromisedFile(QStringLiteral("/unused"), recordInto(late));
    EXPECT_EQ(late.calls, 1);
    EXPECT_TRUE(late.paths.isEmpty());
    EXPECT_EQ(late.error, QStringLiteral("no source"));
}

TEST(BytesPromiseTest, HandedOverBytesAreWrittenUnderTheirName)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    Seen seen;
    BytesPromise(QStringLiteral("photo.png"), "bytes").receivePromisedFile(folder.path(), recordInto(seen));
    // Fatal on a mismatch, because first() below needs a list that is not empty.
    ASSERT_EQ(seen.paths, QStringList{folder.filePath(QStringLiteral("photo.png"))});
    QFile written(seen.paths.first());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("bytes"));

    Seen failed;
    // The target folder does not exist, so the file cannot be created; that has to come back as an
    // error without paths.
    BytesPromise(QStringLiteral("x"), "y").receivePromisedFile(folder.filePath(QStringLiteral("missing")), recordInto(failed));
    EXPECT_TRUE(failed.paths.isEmpty());
    EXPECT_FALSE(failed.error.isEmpty());
}

TEST(PromisedFileNameTest, OnlyABareNameIsTaken)
{
    // Only the part after the last slash counts, so "../../.ssh/authorized_keys" becomes
    // "authorized_keys". If that part is empty, as for "folder/", or is "." or "..", the fallback
    // name is used. A null character inside is dropped and the rest kept; QStringLiteral carries
    // the full length, so it does reach the function. Letters outside ASCII stay.
    const struct {
        QString suggested;
        QString name;
    } cases[] = {
        {QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("../../.ssh/authorized_keys"), QStringLiteral("authorized_keys")},
        {QStringLiteral("/etc/passwd"), QStringLiteral("passwd")},
        {QStringLiteral("folder/"), QStringLiteral("dropped file")},
        {QStringLiteral(".."), QStringLiteral("dropped file")},
        {QStringLiteral("."), QStringLiteral("dropped file")},
        {QString(), QStringLiteral("dropped file")},
        {QStringLiteral("na\u0000me.txt"), QStringLiteral("name.txt")},
        {QStringLiteral("résumé.txt"), QStringLiteral("résumé.txt")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(promisedFileName(c.suggested), c.name) << c.suggested.toStdString();
}

} // namespace
} // namespace zelm::platform
