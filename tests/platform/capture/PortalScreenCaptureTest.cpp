// The portal backend against a fake Screenshot portal on a private bus: the
// answer codes (only 1 is a cancel), the picked file read back, a missing
// portal and one that leaves before answering; and the manager's counting.
#include "FakePortal.h"
#include "FakeScreenshotPortal.h"
#include "Wait.h"

#include "platform/capture/PortalScreenCapture.h"
#include "platform/capture/ScreenCaptureManager.h"
#include "platform/capture/SystemScreenCapture.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <chrono>

namespace zelm::platform {

namespace {

using test::FakeScreenshotPortal;
using zelm::test::pumpUntil;

// Lets a plain test function wait for a coroutine: the task starts running at the call, and the
// test pumps the event loop until `out` is filled. `capture` and `out` are used after the first
// suspension, so both must outlive the task.
QCoro::Task<void> store(ScreenCapture &capture, CaptureMode mode, std::optional<CaptureOutcome> *out)
{
    CaptureOutcome outcome = co_await capture.capture(mode);
    *out = outcome;
}

// The outer optional says that the request has finished; the inner one is empty when the portal
// could not be asked at all.
QCoro::Task<void> storeRequest(PortalScreenCapture &capture, CaptureMode mode,
                               std::optional<std::optional<CaptureOutcome>> *out)
{
    std::optional<CaptureOutcome> outcome = co_await capture.request(mode);
    *out = outcome;
}

QCoro::Task<void> storeManaged(ScreenCaptureManager &manager, CaptureMode mode, std::optional<CaptureOutcome> *out)
{
    CaptureOutcome outcome = co_await manager.capture(mode);
    *out = outcome;
}

// Keeps the two sides on separate bus connections: the fake portal answers on `fake`, the code
// under test calls through `client`. Publishing is a separate step, so that a test can also run
// with no portal on the bus.
class PortalScreenCaptureTest : public test::PrivateBus {
protected:
    void SetUp() override
    {
        PrivateBus::SetUp();
        portal = std::make_unique<FakeScreenshotPortal>(*fake);
    }
    void TearDown() override
    {
        // The portal holds a copy of the bus connection, so it goes before the base class takes
        // the bus down.
        portal.reset();
        PrivateBus::TearDown();
    }
    void publishScreenshot()
    {
        // The object is registered before the service name, so a caller that sees the name also
        // finds the object. A failed ASSERT leaves just this helper, which is why callers wrap it
        // in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(fake->registerObject(test::portalPath, portal.get(), QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(fake->registerService(test::portalService));
    }
    // The size and the single colour identify the picture later; PNG is lossless, so the colour
    // can be compared exactly.
    QString writePicture(const QString &name = QStringLiteral("Screenshot.png"), QColor colour = QColor(200, 40, 40))
    {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }
    // Uses a new capture object for each call, so no state passes from one row to the next. If no
    // outcome arrives in time the result is empty, and the caller has to check it before use.
    std::optional<CaptureOutcome> run(CaptureMode mode)
    {
        PortalScreenCapture capture(*client);
        std::optional<CaptureOutcome> outcome;
        store(capture, mode, &outcome);
        EXPECT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
        return outcome;
    }

    QTemporaryDir dir;
    std::unique_ptr<FakeScreenshotPortal> portal;
};

TEST_F(PortalScreenCaptureTest, AnswerCodesAreSuccessCancelOrError)
{
    ASSERT_NO_FATAL_FAILURE(publishScreenshot());
    const QString picture = writePicture();
    struct Row {
        const char *label;
        uint response;
        bool withFile;
        std::optional<CaptureError> error;
    };
    const std::vector<Row> rows{
        {"success", 0, true, std::nullopt},
        {"the user cancelled", 1, false, CaptureError::cancelled},
        {"an error", 2, false, CaptureError::captureFailed},
        {"an unknown code", 3, false, CaptureError::captureFailed},
        {"success without a file", 0, false, CaptureError::captureFailed},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        portal->response = row.response;
        // Rows without a file still get a uri, but to a file that does not exist. The last row
        // therefore pairs the success code 0 with an unreadable file and must end as
        // captureFailed.
        portal->results = row.withFile
                              ? QVariantMap{{QStringLiteral("uri"), QUrl::fromLocalFile(picture).toString()}}
                              : QVariantMap{{QStringLiteral("uri"), QUrl::fromLocalFile(dir.filePath("gone.png")).toString()}};
        const std::optional<CaptureOutcome> outcome = run(CaptureMode::selection);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->error, row.error);
        if (!row.error) {
            EXPECT_EQ(outcome->image.size(), QSize(64, 48));
            EXPECT_EQ(outcome->image.pixelColor(3, 3), QColor(200, 40, 40));
        }
    }
    // One call per row: a failed or cancelled answer is not tried again. The first call came from
    // a selection capture, hence interactive. Its token must not be empty, because the Request
    // path is built from it.
    ASSERT_EQ(portal->calls.size(), int(rows.size()));
    EXPECT_TRUE(portal->calls.front().value(QStringLiteral("interactive")).toBool());
    EXPECT_FALSE(portal->calls.front().value(QStringLiteral("handle_token")).toString().isEmpty());

    portal->response = 0;
    // Written again, because the successful first row removed the earlier file after reading it.
    portal->results = {{QStringLiteral("uri"), QUrl::fromLocalFile(writePicture()).toString()}};
    ASSERT_TRUE(run(CaptureMode::fullScreen)->succeeded());
    EXPECT_FALSE(portal->calls.back().value(QStringLiteral("interactive")).toBool());
}

// The file the portal wrote for a request is removed once read, whether it
// held a picture or not; a file named in an answer that was no success is
// not the app's to remove.
TEST_F(PortalScreenCaptureTest, TheFileThePortalWroteIsRemovedOnceRead)
{
    ASSERT_NO_FATAL_FAILURE(publishScreenshot());
    const QString garbage = dir.filePath(QStringLiteral("garbage.png"));
    struct Row {
        const char *label;
        uint response;
        bool picture;
        bool succeeds;
        bool removed;
    };
    // Removal follows the answer code and not the outcome: the second row fails to give an image,
    // yet its file goes because the code was 0.
    const std::vector<Row> rows{
        {"a picture", 0, true, true, true},
        {"a file that is no picture", 0, false, false, true},
        {"a cancelled request", 1, true, false, false},
        {"a failed request", 2, false, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        QString file = garbage;
        if (row.picture) {
            file = writePicture();
        } else {
            // `out` is closed at the end of this block, so the text is on disk before the capture
            // reads it.
            QFile out(garbage);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write("not a picture");
        }
        portal->response = row.response;
        portal->results = {{QStringLiteral("uri"), QUrl::fromLocalFile(file).toString()}};
        const std::optional<CaptureOutcome> outcome = run(CaptureMode::fullScreen);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->succeeded(), row.succeeds);
        EXPECT_EQ(QFile::exists(file), !row.removed);
        // Clears what the last two rows leave behind; where the file is already gone this does
        // nothing.
        QFile::remove(file);
    }
}

TEST_F(PortalScreenCaptureTest, WithoutAPortalTheRequestSaysSoAndTheSystemCaptureFallsBack)
{
    // Nothing has been published in this test, so the bus runs but the portal's name has no owner.
    PortalScreenCapture capture(*client);
    EXPECT_FALSE(capture.isAvailable());
    std::optional<std::optional<CaptureOutcome>> outcome;
    storeRequest(capture, CaptureMode::fullScreen, &outcome);
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->has_value()) << "the caller may try another backend";

    // Offscreen there is no X server either: a capture fails, it is not cancelled.
    SystemScreenCapture system(*client);
    EXPECT_FALSE(system.isAvailable());
    std::optional<CaptureOutcome> fallback;
    store(system, CaptureMode::fullScreen, &fallback);
    ASSERT_TRUE(pumpUntil([&] { return fallback.has_value(); }));
    EXPECT_EQ(fallback->error, CaptureError::captureFailed);
}

TEST_F(PortalScreenCaptureTest, AnAnswerFromAnotherPeerIsIgnoredAndAPortalThatLeavesIsAnError)
{
    ASSERT_NO_FATAL_FAILURE(publishScreenshot());
    // The fake still records the call and returns the Request path but sends no Response, so the
    // test can send the answers itself in a chosen order.
    portal->silent = true;
    PortalScreenCapture capture(*client);
    std::optional<CaptureOutcome> outcome;
    store(capture, CaptureMode::selection, &outcome);
    // The path below needs the token of the recorded call, so the call must have arrived first.
    ASSERT_TRUE(pumpUntil([&] { return portal->calls.size() == 1; }));
    // Builds the same path as the fake does: a unique name such as ":1.5" loses its colon and
    // becomes "1_5".
    QString sender = client->baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                             .arg(sender, portal->calls.front().value(QStringLiteral("handle_token")).toString());
    // Both peers send this same signal, with code 0 and a valid file, so apart from the file just
    // the sender tells them apart.
    const auto response = [&path](const QString &file) {
        QDBusMessage signal =
            QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << uint(0) << QVariantMap{{QStringLiteral("uri"), QUrl::fromLocalFile(file).toString()}};
        return signal;
    };

    // Another program answers the request first, with a file of its choice;
    // the portal's own answer follows it.
    const QString theirs = writePicture(QStringLiteral("Theirs.png"), QColor(20, 160, 20));
    {
        // A connection of its own gives the intruder a different unique bus name. The block drops
        // this handle before the named connection is closed below.
        QDBusConnection intruder = QDBusConnection::connectToBus(address, QStringLiteral("intruder"));
        ASSERT_TRUE(intruder.isConnected());
        ASSERT_TRUE(intruder.send(response(theirs)));
        // A call the bus answers after it has passed the intruder's answer on.
        ASSERT_TRUE(intruder.interface()->isServiceRegistered(test::portalService).value());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));
    ASSERT_TRUE(fake->send(response(writePicture())));
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->error.has_value());
    EXPECT_EQ(outcome->image.pixelColor(3, 3), QColor(200, 40, 40)) << "the other program's picture was taken";
    // Nor is its file removed.
    EXPECT_TRUE(QFile::exists(theirs));

    // The portal leaves without answering: an error, not a wait forever.
    std::optional<CaptureOutcome> left;
    store(capture, CaptureMode::selection, &left);
    // The call must have reached the portal before its name is given up; otherwise this would test
    // a missing portal and not one that leaves midway.
    ASSERT_TRUE(pumpUntil([&] { return portal->calls.size() == 2; }));
    ASSERT_TRUE(fake->unregisterService(test::portalService));
    ASSERT_TRUE(pumpUntil([&] { return left.has_value(); }));
    EXPECT_EQ(left->error, CaptureError::captureFailed);
}

TEST_F(PortalScreenCaptureTest, TheManagerCountsRunningCapturesAndRecordsCompletedOnes)
{
    ASSERT_NO_FATAL_FAILURE(publishScreenshot());
    portal->results = {{QStringLiteral("uri"), QUrl::fromLocalFile(writePicture()).toString()}};
    QStringList events;
    QMap<QString, QString> metadata;
    ScreenCaptureManager::Hooks hooks;
    // The hook writes to `events` and `metadata` by reference; both are declared before the
    // manager and so outlive it.
    hooks.track = [&](const QString &name, const QMap<QString, QString> &m) {
        events << name;
        metadata = m;
    };
    ScreenCaptureManager manager(std::make_unique<PortalScreenCapture>(*client), hooks);
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_FALSE(manager.unavailableSubtitle().has_value());
    std::optional<CaptureOutcome> outcome;
    storeManaged(manager, CaptureMode::fullScreen, &outcome);
    // True without pumping the loop: the coroutine has already run up to its first suspension, and
    // the manager counts the capture by then.
    EXPECT_TRUE(manager.isCapturing());
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(manager.isCapturing());
    EXPECT_EQ(events, QStringList{QStringLiteral("screen_capture_completed")});
    EXPECT_EQ(metadata.value(QStringLiteral("mode")), QStringLiteral("full_screen"));
    EXPECT_EQ(metadata.value(QStringLiteral("width")), QStringLiteral("64"));

    // The results still name the first picture's file, but with code 1 the outcome is a cancel
    // whatever they hold.
    portal->response = 1;
    // Without the reset, the wait below would end at once on the first capture's outcome.
    outcome.reset();
    storeManaged(manager, CaptureMode::selection, &outcome);
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->error, CaptureError::cancelled);
    EXPECT_EQ(events.size(), 1) << "a cancelled capture is not recorded as completed";
}

} // namespace
} // namespace zelm::platform
