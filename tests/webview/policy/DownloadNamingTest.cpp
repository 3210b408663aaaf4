// The name proposed for a download: extension from the MIME type, and a
// suggestion from the page or the server reduced to a safe base name.
#include "webview/policy/DownloadNaming.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelm::webview {
namespace {

TEST(DownloadNamingTest, ExtensionFromMimeType)
{
    struct Case {
        const char *mime;
        std::optional<QString> ext;
    };
    const Case cases[] = {
        {"text/markdown; charset=utf-8", QStringLiteral("md")},
        {"text/x-markdown", QStringLiteral("md")},
        {" TEXT/PLAIN ", QStringLiteral("txt")},
        {"text/html", QStringLiteral("html")},
        {"text/csv", QStringLiteral("csv")},
        {"application/json", QStringLiteral("json")},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", QStringLiteral("xlsx")},
        {"application/pdf", QStringLiteral("pdf")},
        {"image/png", QStringLiteral("png")},
        {"application/octet-stream", std::nullopt},
        {"", std::nullopt},
        {";text/plain", std::nullopt},
        {"application/x-not-a-registered-type", std::nullopt},
        {"../../etc", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fileExtension(QString::fromUtf8(c.mime)), c.ext) << c.mime;
}

TEST(DownloadNamingTest, ProposedNames)
{
    struct Case {
        QString name;
        std::optional<QString> mime;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("report"), QStringLiteral("text/markdown; charset=utf-8"), QStringLiteral("report.md")},
        {QStringLiteral("Q3 summary"), QStringLiteral("text/csv"), QStringLiteral("Q3 summary.csv")},
        {QStringLiteral("data"), QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
         QStringLiteral("data.xlsx")},
        {QStringLiteral("notes."), QStringLiteral("text/plain"), QStringLiteral("notes.txt")},
        {QStringLiteral("..."), QStringLiteral("application/json"), QStringLiteral("download.json")},
        {QStringLiteral("photo.jpeg"), QStringLiteral("text/plain"), QStringLiteral("photo.jpeg")},
        {QString(), QStringLiteral("application/octet-stream"), QStringLiteral("download")},
        {QString(), std::nullopt, QStringLiteral("download")},
        {QStringLiteral("  spaced name \n"), QStringLiteral("text/plain"), QStringLiteral("spaced name.txt")},
        {QStringLiteral("blob"), QStringLiteral(";text/plain"), QStringLiteral("blob")},
        {QStringLiteral("archive"), std::nullopt, QStringLiteral("archive")},
        // Reduced to a base name.
        {QStringLiteral("../../.ssh/authorized_keys"), std::nullopt, QStringLiteral("_.._.ssh_authorized_keys")},
        {QStringLiteral("/etc/passwd"), QStringLiteral("text/plain"), QStringLiteral("_etc_passwd.txt")},
        {QStringLiteral("..\\..\\win.ini"), std::nullopt, QStringLiteral("_.._win.ini")},
        {QStringLiteral(".bashrc"), QStringLiteral("text/plain"), QStringLiteral("bashrc.txt")},
        {QStringLiteral(".."), QStringLiteral("text/plain"), QStringLiteral("download.txt")},
        {QStringLiteral("a\nb\tc\u0000d\u007fe.txt"), std::nullopt, QStringLiteral("a_b_c_d_e.txt")},
        {QStringLiteral("line\u2028sep.pdf"), std::nullopt, QStringLiteral("line_sep.pdf")},
        {QString(QChar(0xD800)) + QStringLiteral("x.txt"), std::nullopt, QStringLiteral("x.txt")},
        {QStringLiteral("caf\u00e9 \U0001F600.txt"), std::nullopt, QStringLiteral("caf\u00e9 \U0001F600.txt")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(downloadFilename(c.name, c.mime), c.expected) << c.name.toStdString();
}

TEST(DownloadNamingTest, LongNamesAreCappedKeepingTheExtension)
{
    struct Case {
        QString name;
        std::optional<QString> mime;
        QString ext;
    };
    const Case cases[] = {
        {QString(400, u'a') + QStringLiteral(".pdf"), std::nullopt, QStringLiteral(".pdf")},
        {QString(400, u'a'), QStringLiteral("text/csv"), QStringLiteral(".csv")},
        {QString(200, QChar(0x00e9)) + QStringLiteral(".txt"), std::nullopt, QStringLiteral(".txt")}, // 2 bytes each
        {QStringLiteral("\U0001F600").repeated(100) + QStringLiteral(".md"), std::nullopt, QStringLiteral(".md")},
        {QString(300, u'b'), std::nullopt, QString()},
    };
    for (const Case &c : cases) {
        const QString name = downloadFilename(c.name, c.mime);
        EXPECT_LE(name.toUtf8().size(), maxFileNameBytes);
        EXPECT_GE(name.toUtf8().size(), maxFileNameBytes - 3); // cut no more than one character's bytes
        EXPECT_TRUE(name.endsWith(c.ext)) << name.toStdString();
        EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name) << "split surrogate pair";
    }
}

// Whatever the page proposes, the name lands inside the chosen folder as one
// new file the file system accepts.
TEST(DownloadNamingTest, NamesStayInsideTheChosenFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hostile[] = {
        QStringLiteral("../escape"), QStringLiteral("/abs/escape"), QStringLiteral(".."), QStringLiteral("."),
        QStringLiteral("a/../../b"), QString(500, u'x') + QStringLiteral(".txt"), QStringLiteral("\n\r"),
        QStringLiteral("..\\..\\x"),
    };
    for (const QString &suggested : hostile) {
        const QString name = downloadFilename(suggested, QStringLiteral("text/plain"));
        const QString path = QDir(dir.path()).filePath(name);
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(dir.path()).absoluteFilePath()) << name.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) << name.toStdString();
        file.close();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
        ASSERT_TRUE(file.remove());
    }
}

} // namespace
} // namespace zelm::webview
