// The feedback view as a user drives it: keys, paste, files, the picker, and
// offscreen pictures of every state.
#include "FeedbackFixture.h"
#include "WidgetShots.h"
#include "design/SemanticColors.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelm;
using namespace zelm::test;
using namespace std::chrono_literals;
using zelm::realtime::testing::launch;

namespace {

// Drives the view from the outside, with key events, clipboard contents, real files and a stubbed
// picker, and compares its state, its requests and its rendered pictures. Each test gets a fresh
// folder for the files it attaches. Keys travel through the application's event filters, where the
// view watches for Ctrl+Return and Ctrl+V while it is shown. Files are read on a worker and so
// need pumpUntil, whereas pasted images and refused data show their effect at once.
class FeedbackViewTest : public FeedbackFixture {
protected:
    void SetUp() override
    {
        // The base comes first because it sets up the service and clock the tests rely on. A
        // failed ASSERT here ends the set-up and the test body is skipped.
        FeedbackFixture::SetUp();
        ASSERT_TRUE(files.isValid());
    }

    // Looks in the fixture's current view, so it needs an earlier makeView.
    QPlainTextEdit *editor() { return view->findChild<QPlainTextEdit *>(QStringLiteral("message")); }

    // A key press as the window system delivers it: to the focused editor,
    // through the application's filters.
    bool press(QWidget *target, int key, Qt::KeyboardModifiers modifiers, const QString &text = {})
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        // sendEvent delivers synchronously, filters first, so the effect can be checked as soon as
        // press returns.
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    }

    QString writeFile(const QString &name, const QByteArray &data)
    {
        const QString path = files.filePath(name);
        QFile file(path);
        // An EXPECT because ASSERT needs a function that returns void. The file is closed when it
        // goes out of scope, so the data is on disk before the path is used.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return path;
    }

    // The clipboard takes ownership of the data, which is why the tests create it with new and do
    // not delete it.
    void setClipboard(QMimeData *data) { QGuiApplication::clipboard()->setMimeData(data); }

    QTemporaryDir files;
};


TEST_F(FeedbackViewTest, CtrlReturnSubmitsOnlyWhenSendingIsAllowed)
{
    auto &v = makeView();
    v.setIncludeLogs(false);
    v.show();
    // The key monitor lives with the window's visibility: installed by show and removed again by
    // hide at the end of this test.
    EXPECT_TRUE(v.isKeyMonitorInstalled());

    // Empty message: consumed, nothing happens.
    press(editor(), Qt::Key_Return, Qt::ControlModifier);
    // Nothing should happen, so there is no condition to wait for; twenty rounds give a wrongly
    // started send time to show.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(v.isSubmitting());

    // Other modifiers leave the key to the editor.
    v.setMessage(QStringLiteral("hello"));
    // The shortcut needs Ctrl alone. With Shift added it is no longer a send, although the message
    // is now valid.
    press(editor(), Qt::Key_Return, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_FALSE(v.isSubmitting());

    // Another window's keys pass untouched, even with the same title.
    QWidget other;
    // The equal title makes sure that the monitor tells windows apart by the widget and not by
    // their caption.
    other.setWindowTitle(QStringLiteral("Send Feedback"));
    auto *otherEdit = new QPlainTextEdit(&other);
    other.show();
    press(otherEdit, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(v.isSubmitting());

    // The same key that did nothing above now starts the send, and isSubmitting() is true before
    // an event loop round has run.
    press(editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(v.isSubmitting());
    ASSERT_TRUE(pumpUntil(clock, [&] { return v.didSubmit(); }));
    EXPECT_EQ(str(submitted[0], "message"), "hello");

    v.hide();
    EXPECT_FALSE(v.isKeyMonitorInstalled());
}

TEST_F(FeedbackViewTest, CtrlVAttachesFilesThenImagesAndLeavesTextToTheEditor)
{
    auto &v = makeView();
    v.setIncludeLogs(false);
    v.show();
    editor()->setFocus();

    // Copied files: every one, in order, typed by name; no text is inserted.
    auto *copied = new QMimeData;
    // The contents are not real JSON or PNG data in a telling form; the types checked below follow
    // from the extensions.
    copied->setUrls({QUrl::fromLocalFile(writeFile(QStringLiteral("first.json"), "{}")),
                     QUrl::fromLocalFile(writeFile(QStringLiteral("second.png"), "png"))});
    setClipboard(copied);
    // 0x16 is the character Ctrl+V produces, V being the 22nd letter. If the event reached the
    // editor unhandled, the message would not stay empty.
    press(editor(), Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    // The files are read before they are added, so the test waits for the count as well as for the
    // uploads to settle.
    ASSERT_TRUE(pumpUntil(clock, [&] { return v.attachments().size() == 2 && allSettled(); }));
    EXPECT_EQ(v.attachments()[0].fileName, QStringLiteral("first.json"));
    EXPECT_EQ(v.attachments()[1].fileName, QStringLiteral("second.png"));
    ASSERT_EQ(uploads().size(), 2u);
    EXPECT_EQ(uploads()[0].header("content-type"), "application/json");
    EXPECT_EQ(uploads()[1].header("content-type"), "image/png");
    EXPECT_TRUE(v.message().isEmpty());

    // A screenshot: PNG data under a name with the current seconds.
    auto *shot = new QMimeData;
    // The bytes are no valid picture. The view passes on data offered as image/png without
    // decoding it.
    shot->setData(QStringLiteral("image/png"), "\x89PNG fake");
    setClipboard(shot);
    // Read just before the paste with no pumping in between, so the view's name and the expected
    // one use the same second.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
    press(editor(), Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    // No wait is needed for the count: the image is already in memory and joins the list during
    // the key press.
    ASSERT_EQ(v.attachments().size(), 3u);
    EXPECT_EQ(v.attachments()[2].fileName, QStringLiteral("screenshot-%1.png").arg(seconds));
    ASSERT_TRUE(pumpUntil(clock, [&] { return allSettled(); }));
    EXPECT_EQ(uploads()[2].header("content-type"), "image/png");

    // Plain text pastes into the editor.
    auto *text = new QMimeData;
    text->setText(QStringLiteral("pasted words"));
    setClipboard(text);
    // With neither files nor an image on the clipboard the view lets the key through, and the
    // editor does its own paste.
    press(editor(), Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    EXPECT_EQ(v.message(), QStringLiteral("pasted words"));
    EXPECT_EQ(v.attachments().size(), 3u);

    // After success the monitor ignores pastes.
    auto *again = new QMimeData;
    again->setData(QStringLiteral("image/png"), "\x89PNG again");
    setClipboard(again);
    auto sent = launch(v.submit());
    ASSERT_TRUE(pumpUntil(clock, [&] { return v.didSubmit(); }));
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    // Called directly so that the return value can be checked: false means the key was not
    // consumed. An image is on the clipboard, so it is the finished send that makes the view pass
    // it by.
    EXPECT_FALSE(v.handleKeyEvent(editor(), &paste));
    EXPECT_EQ(v.attachments().size(), 3u);
}

TEST_F(FeedbackViewTest, FilesThatCannotBeReadOrAreTooLargeAreRefusedWithAMessage)
{
    auto deps = dependencies();
    // A small limit lets the test use tiny files: 2000 bytes are too many for 1024, and so are
    // 1025.
    deps.maxAttachmentBytes = 1024;
    auto &v = makeView(deps);
    const QString good = writeFile(QStringLiteral("ok.txt"), "fine");
    const QString big = writeFile(QStringLiteral("big.log"), QByteArray(2000, 'x'));

    // The unreadable file comes first, so the test also shows that one failure does not stop the
    // files after it.
    auto added = launch(v.addAttachments({QUrl::fromLocalFile(files.filePath(QStringLiteral("missing.txt"))),
                                          QUrl::fromLocalFile(good)}));
    ASSERT_TRUE(pumpUntil(clock, [&] { return added->done; }));
    ASSERT_EQ(v.attachments().size(), 1u) << "the readable file is still added";
    EXPECT_EQ(v.attachments()[0].fileName, QStringLiteral("ok.txt"));
    ASSERT_TRUE(v.errorMessage());
    // Checks the start alone, since the reason after the colon comes from the system and varies.
    EXPECT_TRUE(v.errorMessage()->startsWith(QStringLiteral("Couldn't read missing.txt: "))) << v.errorMessage()->toStdString();

    // /dev/zero reports a size of 0 yet never ends. A check of the size beforehand would let it
    // through, so the limit has to hold while reading.
    for (const QString &path : {big, QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(path.toStdString());
        auto refused = launch(v.addAttachment(QUrl::fromLocalFile(path)));
        ASSERT_TRUE(pumpUntil(clock, [&] { return refused->done; }));
        EXPECT_EQ(v.attachments().size(), 1u);
        ASSERT_TRUE(v.errorMessage());
        EXPECT_EQ(*v.errorMessage(), QStringLiteral("Couldn't read ") + QFileInfo(path).fileName() +
                                         QStringLiteral(": The file is larger than the 1024-byte limit."));
    }

    // Pasted data over the cap is refused the same way.
    v.enqueueAttachment(QByteArray(1025, 'p'), QStringLiteral("screenshot-1.png"), QStringLiteral("image/png"));
    EXPECT_EQ(v.attachments().size(), 1u);
    EXPECT_TRUE(v.errorMessage()->startsWith(QStringLiteral("Couldn't read screenshot-1.png: ")));
}

TEST_F(FeedbackViewTest, FilesAreReadOffTheMainThread)
{
    // A named pipe blocks its reader until a writer comes: the event loop
    // must keep running meanwhile.
    const QString fifo = files.filePath(QStringLiteral("slow.txt"));
    // The pipe has no writer yet, so opening it for reading blocks. On the main thread that would
    // freeze this test at the first pump.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto &v = makeView();
    auto added = launch(v.addAttachment(QUrl::fromLocalFile(fifo)));

    int writer = -1;
    // A non-blocking open for writing fails as long as nobody reads, leaving writer at -1 and the
    // loop running. The first success therefore proves that the view's worker is at the pipe.
    ASSERT_TRUE(pumpUntil(clock, [&] {
        writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        return writer >= 0; // succeeds once the worker has opened the pipe
    }));
    // The worker has the pipe open but no data and no end of file, so the attachment cannot be
    // finished.
    EXPECT_FALSE(added->done);
    // The text is 13 bytes long. Closing the pipe afterwards gives the reader its end of file,
    // without which it would wait for more.
    ASSERT_EQ(::write(writer, "from the pipe", 13), 13);
    ::close(writer);
    ASSERT_TRUE(pumpUntil(clock, [&] { return added->done; }));
    ASSERT_EQ(v.attachments().size(), 1u);
    ASSERT_TRUE(pumpUntil(clock, [&] { return allSettled(); }));
    EXPECT_EQ(uploads()[0].body, "from the pipe");
}

TEST_F(FeedbackViewTest, FilePickerAddsTheChosenFilesOrReportsItsFailure)
{
    auto &v = makeView();
    v.show();
    auto *choose = v.findChild<QWidget *>(QStringLiteral("chooseFiles"));
    ASSERT_NE(choose, nullptr);
    // The button is looked up as a plain QWidget, which has no click(), so the slot is called by
    // name.
    QMetaObject::invokeMethod(choose, "click");
    EXPECT_EQ(pickerShown, 1);
    EXPECT_TRUE(v.isFilePickerPresented());
    // The stub picker keeps the view's callback, and calling it plays the user's choice: a list of
    // files, or an error text in its place.
    pickerDone({QUrl::fromLocalFile(writeFile(QStringLiteral("a.pdf"), "%PDF")),
                QUrl::fromLocalFile(writeFile(QStringLiteral("b.txt"), "b"))},
               std::nullopt);
    EXPECT_FALSE(v.isFilePickerPresented());
    ASSERT_TRUE(pumpUntil(clock, [&] { return v.attachments().size() == 2 && allSettled(); }));
    EXPECT_EQ(uploads()[0].header("content-type"), "application/pdf");

    v.presentFilePicker();
    pickerDone({}, QStringLiteral("The folder is not available."));
    // No file was chosen when the picker failed, so the message says "file" where a name would
    // stand. The earlier attachments stay.
    EXPECT_EQ(v.errorMessage(), QStringLiteral("Couldn't read file: The folder is not available."));
    EXPECT_EQ(v.attachments().size(), 2u);
}

TEST_F(FeedbackViewTest, ReturnInTheEditorIsANewLineAndEscapeCancels)
{
    auto &v = makeView();
    v.setIncludeLogs(false);
    v.show();
    v.activateWindow();
    // Focus takes effect in an active window, so typing has to wait until the window has become
    // one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    editor()->setFocus();
    QTest::keyClicks(editor(), QStringLiteral("first"));
    QTest::keyClick(editor(), Qt::Key_Return);
    QTest::keyClicks(editor(), QStringLiteral("second"));
    EXPECT_EQ(v.message(), QStringLiteral("first\nsecond"));
    EXPECT_FALSE(v.isSubmitting());

    // Away from the editor, Return is the default button.
    auto *box = v.findChild<QWidget *>(QStringLiteral("includeLogs"));
    // The checkbox does not use Return itself, which leaves the key to the window's default
    // button.
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(v.isSubmitting());
    ASSERT_TRUE(pumpUntil(clock, [&] { return v.didSubmit(); }));
    // 1500 ms pass the 1.4 s for which the success message stays, after which the window is
    // dismissed.
    advance(1500ms);
    ASSERT_TRUE(pumpUntil(clock, [&] { return !v.isSubmitting(); }));
    EXPECT_EQ(dismissals, 1);

    auto &fresh = makeView();
    fresh.show();
    fresh.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&fresh));
    QTest::keyClick(fresh.findChild<QPlainTextEdit *>(QStringLiteral("message")), Qt::Key_Escape);
    // The counter belongs to the fixture and goes on from the first window: one dismissal after
    // sending and one by Escape.
    EXPECT_EQ(dismissals, 2);
}

TEST_F(FeedbackViewTest, ReopeningStartsBlankAndWhitespaceDoesNotEnableSend)
{
    auto &v = makeView();
    auto *send = v.findChild<QPushButton *>(QStringLiteral("send"));
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(v.includeLogs());
    v.setMessage(QStringLiteral("  \n\t "));
    // Spaces, tabs and line breaks alone count as an empty message; enabling follows the trimmed
    // text.
    EXPECT_FALSE(send->isEnabled());
    v.setMessage(QStringLiteral(" word "));
    EXPECT_TRUE(send->isEnabled());
    EXPECT_EQ(v.trimmedMessage(), QStringLiteral("word"));

    auto *cancel = v.findChild<QPushButton *>(QStringLiteral("cancel"));
    cancel->click();
    EXPECT_EQ(dismissals, 1);
}

// Pictures of every state, light and dark, kept in the test's own
// temporary folder as feedback-<state>-<scheme>.png: the window in the
// scheme's tone, the danger colour only where something failed (the send,
// an attachment) and the success mark only after sending.
TEST_F(FeedbackViewTest, GrabsOfEveryState)
{
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QString suffix = scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
        const QColor danger = SemanticColors::danger().resolve(scheme);
        const QColor success = SemanticColors::success().resolve(scheme);
        // Renders the view and checks size, tone and signal colours for one named state. The name
        // goes into the file name and also selects which colours are expected.
        const auto save = [&](SendFeedbackView &v, const char *state) {
            // Lets pending layout and paint events run, so the picture shows the state just set.
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            const QImage image = v.grab().toImage();
            // A screen with a scale of 2 gives a picture of 920 by 920 pixels; dividing by the
            // ratio compares it in logical size.
            EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(460, 460)) << state;
            const QString path =
                QDir::tempPath() + QStringLiteral("/feedback-%1-%2.png").arg(QString::fromLatin1(state), suffix);
            EXPECT_TRUE(image.save(path)) << path.toStdString();
            const QColor tone = test::mainColor(image);
            EXPECT_TRUE(test::toneFits(tone, scheme == ColorScheme::dark)) << state << " " << tone.name().toStdString();
            // The failed attachment stays on the list from "attachments" on.
            const bool error = qstrcmp(state, "error") == 0 || qstrcmp(state, "attachments") == 0;
            const bool succeeded = qstrcmp(state, "success") == 0;
            // Compares presence with expectation in both directions, so a stray red in a normal
            // state fails too. The threshold of 1e-5 is about two of the 211,600 pixels in a 460
            // by 460 picture, enough to ignore a chance match.
            EXPECT_EQ(test::shareNear(image, danger, 10) > 1e-5, error)
                << state << " " << test::shareNear(image, danger, 10);
            EXPECT_EQ(test::shareNear(image, success, 10) > 1e-5, succeeded)
                << state << " " << test::shareNear(image, success, 10);
        };

        // The second scheme runs through the same fixture, so the failure count and upload reply
        // start from their defaults again.
        failSubmits = 0;
        uploadReply.reset();
        {
            auto &v = makeView();
            v.setColorScheme(scheme);
            v.show();
            save(v, "empty");

            v.setMessage(QStringLiteral("The sidebar flickers when I switch accounts.\nSteps: open two accounts, "
                                        "switch quickly."));
            // The long name tests the layout: the window must keep its 460 by 460 size.
            v.enqueueAttachment("ok", QStringLiteral("sidebar-recording-2026-12-14-very-long-name.mov"),
                                QStringLiteral("video/quicktime"));
            // Settled before the reply is changed, so the 500 set next goes to the second upload
            // and not to this one.
            ASSERT_TRUE(pumpUntil(clock, [&] { return allSettled(); }));
            uploadReply = standin::StandInHttpReply::json(500, "{}");
            v.enqueueAttachment("bad", QStringLiteral("crash.log"), QStringLiteral("text/plain"));
            ASSERT_TRUE(pumpUntil(clock, [&] { return allSettled(); }));
            // Back to the normal answer, so that of the three attachments just crash.log ends as
            // failed.
            uploadReply.reset();
            v.enqueueAttachment("wait", QStringLiteral("screenshot-1765700000.png"), QStringLiteral("image/png"));
            save(v, "attachments"); // uploaded, failed, uploading
            ASSERT_TRUE(pumpUntil(clock, [&] { return allSettled(); }));

            failSubmits = 1;
            // Awaited to its end, since the error text appears when the coroutine finishes.
            auto failed = launch(v.submit());
            ASSERT_TRUE(pumpUntil(clock, [&] { return failed->done; }));
            save(v, "error");

            auto sending = launch(v.submit());
            ASSERT_TRUE(pumpUntil(clock, [&] { return v.didSubmit(); }));
            save(v, "success");
            advance(1500ms);
            // The coroutine works on this view, so it has to finish before the next block makes
            // another one.
            ASSERT_TRUE(pumpUntil(clock, [&] { return sending->done; }));
        }
        {
            // Send waits for a slow capture while the picture is taken.
            auto slow = std::make_shared<SlowDiagnostics>();
            diagnostics = slow;
            auto &v = makeView();
            v.setColorScheme(scheme);
            v.show();
            v.setMessage(QStringLiteral("Voice input stops after a minute."));
            v.enqueueAttachment("ok", QStringLiteral("voice.m4a"), QStringLiteral("audio/mp4"));
            // The attachment is settled first, so that Send is allowed; after that the held
            // capture alone keeps the view in its sending state.
            ASSERT_TRUE(pumpUntil(clock, [&] { return allSettled(); }));
            auto sending = launch(v.submit());
            EXPECT_TRUE(v.isSubmitting());
            save(v, "submitting");
            slow->release();
            ASSERT_TRUE(pumpUntil(clock, [&] { return v.didSubmit(); }));
            advance(1500ms);
            ASSERT_TRUE(pumpUntil(clock, [&] { return sending->done; }));
            // The next scheme starts with the ordinary source again and does not wait for a
            // release.
            diagnostics = std::make_shared<FakeDiagnostics>();
        }
        view.reset();
    }
}

} // namespace
