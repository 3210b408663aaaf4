// Which drags count as promises on this desktop, and which backend keeps
// one.
#include "platform/drag/DesktopDragPromises.h"

#include "platform/drag/PortalFileTransfer.h"
#include "platform/drag/PromiseAnswers.h"
#include "platform/drag/XdsDragPromises.h"

#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace zelm::platform {
namespace {

// Promises what carries its format; remembers the folders it was asked for.
class FormatSource final : public DragPromiseSource {
public:
    // The list is held by reference: the source itself moves into DesktopDragPromises, and the
    // test still reads from its own list what was asked.
    FormatSource(QString format, QStringList &asked) : m_format(std::move(format)), m_asked(asked) {}
    bool promises(const QMimeData &data) const override { return data.hasFormat(m_format); }
    FilePromiseReceivers receivers(const QMimeData &, const QString &folder) override
    {
        m_asked.append(m_format + QLatin1Char(':') + folder);
        // One receiver for each call, so the size of the result tells how many backends answered.
        return {brokenPromise(m_format)};
    }

private:
    QString m_format;
    QStringList &m_asked;
};

// Two fake backends behind the real DesktopDragPromises, told apart only by the format they look
// for. Both write to the same list, so it shows which one was asked, for which folder and in what
// order.
class DesktopDragPromisesTest : public ::testing::Test {
protected:
    DesktopDragPromisesTest()
    {
        std::vector<std::unique_ptr<DragPromiseSource>> backends;
        // The portal comes first; the order of this list decides who wins when a drag carries both
        // formats.
        backends.push_back(std::make_unique<FormatSource>(portal, asked));
        backends.push_back(std::make_unique<FormatSource>(directSave, asked));
        promises = std::make_unique<DesktopDragPromises>(std::move(backends));
    }

    const QString portal = QString::fromLatin1(PortalFileTransfer::transferFormat);
    const QString directSave = QString::fromLatin1(XdsDragPromises::directSaveFormat);
    // Declared before promises and so destroyed after it: the backends hold a reference to this
    // list.
    QStringList asked;
    std::unique_ptr<DesktopDragPromises> promises;
};

TEST_F(DesktopDragPromisesTest, APromiseCountsOnlyWhereTheDragNamesNoFileThisComputerHas)
{
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString here = files.filePath(QStringLiteral("here.txt"));
    // Opening for writing creates the file, and the temporary QFile closes it again at once. Only
    // its existence matters.
    QFile(here).open(QIODevice::WriteOnly);
    const QUrl local = QUrl::fromLocalFile(here);
    // A file URL whose path is not on this machine, as a sandboxed program would name its own
    // files.
    const QUrl sandboxed = QUrl::fromLocalFile(QStringLiteral("/app/only/in/the/sandbox.txt"));
    const QUrl web(QStringLiteral("https://example.com/file.txt"));

    // A promise format counts unless the drag also names a file that exists here. With the portal
    // key, the local file makes the answer false, while the sandbox path and the web address leave
    // it true. URLs without a promise format are no promise either.
    const struct {
        const char *what;
        QStringList formats;
        QList<QUrl> urls;
        bool promised;
    } cases[] = {
        {"nothing", {}, {}, false},
        {"portal key", {portal}, {}, true},
        {"direct save", {directSave}, {}, true},
        {"portal key and a file here (a file manager on GTK 4)", {portal}, {local}, false},
        {"direct save and a file here", {directSave}, {local}, false},
        {"portal key and sandbox paths", {portal}, {sandboxed}, true},
        {"portal key and a web address", {portal}, {web}, true},
        {"files here only", {}, {local}, false},
        {"another format", {QStringLiteral("text/plain")}, {}, false},
    };
    for (const auto &c : cases) {
        QMimeData data;
        for (const QString &format : c.formats)
            data.setData(format, "key");
        if (!c.urls.isEmpty())
            data.setUrls(c.urls);
        EXPECT_EQ(promises->promises(data), c.promised) << c.what;
    }
}

TEST_F(DesktopDragPromisesTest, TheFirstBackendThatPromisesKeepsTheDrop)
{
    QMimeData both;
    both.setData(directSave, "name");
    both.setData(portal, "key");
    // Both backends would promise this drag, but a single receiver comes back, so the second was
    // not asked as well.
    EXPECT_EQ(promises->receivers(both, QStringLiteral("/drop/1")).size(), 1);
    QMimeData save;
    save.setData(directSave, "name");
    promises->receivers(save, QStringLiteral("/drop/2"));
    // Drop 1 went to the portal although direct save was set on the data first: the backends'
    // order counts, not the order of the formats. Drop 2 fell through to direct save.
    EXPECT_EQ(asked, (QStringList{portal + QStringLiteral(":/drop/1"), directSave + QStringLiteral(":/drop/2")}));
    EXPECT_TRUE(promises->receivers(QMimeData(), QStringLiteral("/drop/3")).isEmpty());
}

} // namespace
} // namespace zelm::platform
