// The launcher's text field offscreen: what Up and Down do with one
// paragraph and with several, how high wrapped text makes it, and that a
// dropped file never becomes text in the query.
#include "quicklaunch/views/QuickLaunchTextField.h"

#include <QApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTextBlock>
#include <QUrl>

#include <gtest/gtest.h>

namespace zelm::quicklaunch {
namespace {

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
    QSignalSpy moves(&field, &QuickLaunchTextField::moveRequested);

    field.setPlainText(QStringLiteral("one paragraph"));
    press(field, Qt::Key_Down);
    press(field, Qt::Key_Up);
    ASSERT_EQ(moves.size(), 2);
    EXPECT_EQ(moves[0][0].toInt(), +1);
    EXPECT_EQ(moves[1][0].toInt(), -1);

    moves.clear();
    field.setPlainText(QString());
    field.insertPlainText(QStringLiteral("first"));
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
    const int oneLine = field.height();

    // One paragraph, no line break, several lines wide.
    field.setPlainText(QStringLiteral("a long question that wraps at this width"));
    QApplication::processEvents();
    ASSERT_EQ(field.document()->blockCount(), 1);
    const int lines = field.lineCount();
    ASSERT_GE(lines, 2);
    ASSERT_LE(lines, QuickLaunchTextField::maxLines);
    EXPECT_GT(field.height(), oneLine);
    EXPECT_EQ(field.height(), lines * field.fontMetrics().lineSpacing() + 8);

    // Far more: it stops at five lines and scrolls.
    field.setPlainText(QStringLiteral("a long question that wraps at this width ").repeated(20));
    QApplication::processEvents();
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

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt"))});
    const QPointF at(10, 10);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field.viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field.viewport(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(field.toPlainText(), QStringLiteral("query"));
}

} // namespace
} // namespace zelm::quicklaunch
