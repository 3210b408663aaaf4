// The launcher's text field offscreen: what Up and Down do with one
// paragraph and with several, how high wrapped text makes it, and that a
// dropped file never becomes text in the query.
#include "quicklaunch/views/QuickLaunchTextField.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zelm::quicklaunch {
namespace {

// Hands the key to the field synchronously, so its handlers have finished when this returns and a
// check can follow at once. The event carries no text, so it suits navigation keys and shortcuts
// but not typed letters.
void press(QWidget &field, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(&field, &event);
}

TEST(QuickLaunchTextField, ArrowsMoveTheSelectionInOneParagraphAndTheCaretInSeveral)
{
    QuickLaunchTextField field;
    field.resize(400, field.height());
    field.show();
    // Each emission is recorded as a list of arguments. The first argument is the step: +1 for
    // Down, -1 for Up.
    QSignalSpy moves(&field, &QuickLaunchTextField::moveRequested);

    field.setPlainText(QStringLiteral("one paragraph"));
    press(field, Qt::Key_Down);
    press(field, Qt::Key_Up);
    ASSERT_EQ(moves.size(), 2);
    EXPECT_EQ(moves[0][0].toInt(), +1);
    EXPECT_EQ(moves[1][0].toInt(), -1);

    // The two moves above are dropped, so the isEmpty() check at the end covers just the text with
    // several paragraphs.
    moves.clear();
    field.setPlainText(QString());
    field.insertPlainText(QStringLiteral("first"));
    // Shift+Return has to start a real text block. A soft line break would also read back as "\n"
    // from toPlainText() but would leave the caret in block 0, which is why the block number is
    // asserted next.
    press(field, Qt::Key_Return, Qt::ShiftModifier);
    field.insertPlainText(QStringLiteral("second"));
    ASSERT_EQ(field.textCursor().blockNumber(), 1);
    press(field, Qt::Key_Up);
    EXPECT_EQ(field.textCursor().blockNumber(), 0);
    press(field, Qt::Key_Down);
    EXPECT_EQ(field.textCursor().blockNumber(), 1);
    EXPECT_TRUE(moves.isEmpty());
    EXPECT_EQ(field.toPlainText(), QStringLiteral("first\nsecond"));
}

TEST(QuickLaunchTextField, WrappedLinesMakeItTallerUpToFiveLines)
{
    QuickLaunchTextField field;
    field.resize(240, field.height());
    field.show();
    // Height of the empty field, the reference both for growing and for shrinking back at the end.
    const int oneLine = field.height();

    // One paragraph, no line break, several lines wide.
    field.setPlainText(QStringLiteral("a long question that wraps at this width"));
    // Lets events that the text change posted run before anything is measured.
    QApplication::processEvents();
    // With a single block, the height can grow only if wrapped lines are counted instead of
    // paragraphs.
    ASSERT_EQ(field.document()->blockCount(), 1);
    const int lines = field.lineCount();
    // Keeps the exact check below meaningful: under two lines nothing wrapped, and above maxLines
    // the height no longer follows the line count.
    ASSERT_GE(lines, 2);
    ASSERT_LE(lines, QuickLaunchTextField::maxLines);
    EXPECT_GT(field.height(), oneLine);
    // One line spacing per line plus 8 pixels in all: three lines at a spacing of 16 give 3 * 16 +
    // 8 = 56.
    EXPECT_EQ(field.height(), lines * field.fontMetrics().lineSpacing() + 8);

    // Far more: it stops at five lines and scrolls.
    field.setPlainText(QStringLiteral("a long question that wraps at this width ").repeated(20));
    QApplication::processEvents();
    // lineCount() goes on counting past the limit; the cap applies to the height alone.
    EXPECT_GT(field.lineCount(), QuickLaunchTextField::maxLines);
    EXPECT_EQ(field.height(), QuickLaunchTextField::maxLines * field.fontMetrics().lineSpacing() + 8);

    field.setPlainText(QString());
    QApplication::processEvents();
    EXPECT_EQ(field.height(), oneLine);
}

TEST(QuickLaunchTextField, ADroppedFileIsNotTakenAsText)
{
    QuickLaunchTextField field;
    field.resize(400, field.height());
    field.show();
    field.setPlainText(QStringLiteral("query"));
    EXPECT_FALSE(field.acceptDrops());

    // The data holds a URL and no separate text, as when a file is dragged in from a file manager.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt"))});
    const QPointF at(10, 10);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Drag events go to the viewport, the child widget that receives them in a scroll area. The
    // drop is sent although the enter was refused, so the drop is checked on its own too.
    QApplication::sendEvent(field.viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field.viewport(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(field.toPlainText(), QStringLiteral("query"));
}

// Ctrl+V: picture data first; without it, the copied files that are
// pictures by name and load, in the clipboard's order; else plain text.
TEST(QuickLaunchTextField, PasteTakesPictureDataElseCopiedPictureFilesInOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes a solid picture and returns its URL. The width serves as the picture's identity in
    // the results, and name and format are separate so that a suffix can disagree with the
    // content.
    const auto picture = [&](const QString &name, int width, const char *format) {
        QImage image(width, 4, QImage::Format_RGB32);
        image.fill(Qt::blue);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, format)) << name.toStdString();
        return QUrl::fromLocalFile(path);
    };
    // The upper-case suffix must count as a picture name as well.
    const QUrl wide = picture(QStringLiteral("wide.PNG"), 30, "PNG");
    const QUrl narrow = picture(QStringLiteral("narrow.jpeg"), 10, "JPEG");
    // PNG data under a .tif name: the name alone keeps it from being pasted as a picture, not a
    // missing TIFF reader.
    const QUrl tif = picture(QStringLiteral("scan.tif"), 20, "PNG");
    // The opposite case: a picture name whose content does not load.
    QFile notPicture(dir.filePath(QStringLiteral("fake.gif")));
    ASSERT_TRUE(notPicture.open(QIODevice::WriteOnly));
    notPicture.write("not a picture");
    notPicture.close();
    const QUrl fake = QUrl::fromLocalFile(notPicture.fileName());
    // No such file is written; its name is enough to rule it out.
    const QUrl document = QUrl::fromLocalFile(dir.filePath(QStringLiteral("report.pdf")));

    QImage copied(7, 7, QImage::Format_RGB32);
    copied.fill(Qt::red);
    struct Case {
        const char *what;
        std::optional<QImage> data;
        QList<QUrl> urls;
        std::vector<int> widths; // of the pasted pictures; none: text pasted
    };
    const std::vector<Case> cases = {
        {"picture data", copied, {}, {7}},
        {"picture data wins over files", copied, {wide, narrow}, {7}},
        {"picture files in order, others skipped", std::nullopt, {narrow, document, fake, wide}, {10, 30}},
        {"only a tif: ordinary paste", std::nullopt, {tif}, {}},
        {"only a document: ordinary paste", std::nullopt, {document}, {}},
    };
    QuickLaunchTextField field;
    field.show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        field.clear();
        // Allocated on the heap because the clipboard takes ownership in setMimeData().
        auto *data = new QMimeData;
        if (c.data)
            data->setImageData(*c.data);
        if (!c.urls.isEmpty()) {
            // As a file manager copies: the addresses, and their text.
            data->setUrls(c.urls);
            QStringList paths;
            for (const QUrl &url : c.urls)
                paths << url.toLocalFile();
            data->setText(paths.join(u'\n'));
        }
        QApplication::clipboard()->setMimeData(data);
        // A new spy for each case, so the count starts at zero.
        QSignalSpy pasted(&field, &QuickLaunchTextField::imagesPasted);
        press(field, Qt::Key_V, Qt::ControlModifier);
        // With no pictures expected, the clipboard's text must arrive instead. These cases hold
        // one URL each, so the text is exactly that file's path.
        if (c.widths.empty()) {
            EXPECT_EQ(pasted.count(), 0);
            EXPECT_EQ(field.toPlainText(), c.urls.front().toLocalFile());
            continue;
        }
        ASSERT_EQ(pasted.count(), 1);
        // One signal carries all pictures together, so comparing the widths checks the choice and
        // the order: narrow, document, fake, wide gives {10, 30}.
        const auto images = pasted.front().front().value<std::vector<QImage>>();
        std::vector<int> widths;
        for (const QImage &image : images)
            widths.push_back(image.width());
        EXPECT_EQ(widths, c.widths);
        // The copied paths must not end up in the query next to the pictures.
        EXPECT_TRUE(field.toPlainText().isEmpty());
    }
}

} // namespace
} // namespace zelm::quicklaunch
