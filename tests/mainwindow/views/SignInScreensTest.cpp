// The sign-in screens on their own: the trouble links on the virtual clock,
// the provider buttons' pending state, the phone check and the looks.
#include "Shots.h"

#include "VirtualScheduler.h"
#include "auth/KeyringUnavailableError.h"
#include "design/SemanticColors.h"
#include "design/icons/ZelmIcon.h"
#include "mainwindow/views/OfflineView.h"
#include "mainwindow/views/SignInView.h"
#include "mainwindow/views/SignInParts.h"
#include "mainwindow/views/SigningInView.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace zelm;
using namespace zelm::mainwindow;
using namespace std::chrono_literals;
using zelm::auth::ZelmAuthMethod;

namespace {

// Runs due work and Qt events in turn, since each can queue more of the other: a resumed coroutine
// may post an event whose handler schedules a task. It calls no advance(), so the times a test
// steps through stay exact. Four rounds is a fixed bound; a longer chain of hand-overs would need
// more.
void settle(VirtualScheduler &clock)
{
    for (int i = 0; i < 4; ++i) {
        clock.runDue();
        QCoreApplication::processEvents();
    }
}

// Awaited by a callback until the test releases it.
class Latch : public QObject {
    Q_OBJECT
public:
    // Remembers the release, because a signal reaches only those already connected. A wait that
    // begins after release() sees true here and goes straight through instead of suspending for
    // good.
    bool released = false;
    void release()
    {
        // The flag goes first: the signal may resume the waiting coroutine at once, and anything
        // it starts must already find the latch open. Nothing sets it back, so a latch serves one
        // release.
        released = true;
        Q_EMIT done();
    }
Q_SIGNALS:
    void done();
};

// Keeps the bare pointer across the suspension, so the latch has to outlive the waiting coroutine.
// Tests declare the latch before the view for that reason: locals are destroyed in reverse order.
QCoro::Task<void> waitFor(Latch *latch)
{
    if (!latch->released) {
        auto done = qCoro(latch, &Latch::done);
        co_await done;
    }
}

// Finishes without suspending, so the phone check has its answer as soon as the view asks for it.
QCoro::Task<bool> signInAnswer(bool value)
{
    co_return value;
}

// Answers when the latch is released, or false once cancelled.
QCoro::Task<bool> answerLater(Latch *latch, bool value, CancellationToken cancel)
{
    // Cancelling does not wake this wait. The token is read once, after the latch opens, so a test
    // must cancel first and release second to get false.
    auto wait = waitFor(latch);
    co_await wait;
    co_return cancel.isCancelled() ? false : value;
}

// An already finished task, for callbacks whose effect a test does not look at.
QCoro::Task<void> noop() { co_return; }

} // namespace

TEST(SigningInView, TroubleLinksAppearAfterTenSecondsOnTheVirtualClockAndFadeIn)
{
    VirtualScheduler clock;
    int retries = 0;
    int goBacks = 0;
    // The retry lambda is a plain function that returns a task, not a coroutine itself, so the
    // count rises when the view calls it, whatever becomes of the task.
    SigningInView view(true, [&]() -> QCoro::Task<void> { ++retries; return noop(); }, [&] { ++goBacks; }, clock);
    view.resize(800, 600);
    view.show();
    settle(clock);

    // Stops one millisecond short of the delay and then steps over it, so a timer that is early or
    // late by a single millisecond fails one of the two checks.
    clock.advance(9999ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.showTrouble()) << "not before 10 s";
    EXPECT_FALSE(view.retryLink()->isVisible());

    clock.advance(1ms);
    EXPECT_TRUE(view.showTrouble());
    EXPECT_TRUE(view.retryLink()->isVisible());
    EXPECT_TRUE(view.goBackLink()->isVisible());
    // What to do when the browser's hand-back never comes.
    EXPECT_TRUE(view.noReturnHint()->isVisible());
    EXPECT_TRUE(view.noReturnHint()->text().contains(
        QStringLiteral("xdg-mime default zelm-assistant.desktop x-scheme-handler/zelm-assistant")));
    // The fade is sampled at its start, after 100 ms and after 220 ms. The middle bounds are wide,
    // 0.2 to 0.9, so they do not tie the test to one easing curve; only the end value is exact.
    EXPECT_LT(view.troubleOpacity(), 0.5) << "fading in, not there at once";
    clock.advance(100ms);
    EXPECT_GT(view.troubleOpacity(), 0.2);
    EXPECT_LT(view.troubleOpacity(), 0.9);
    clock.advance(120ms);
    EXPECT_DOUBLE_EQ(view.troubleOpacity(), 1.0);

    EXPECT_EQ(view.retryLink()->text(), QStringLiteral("Browser didn't open? Try again"));
    EXPECT_EQ(view.goBackLink()->text(), QStringLiteral("Use a different sign-in option"));
    EXPECT_TRUE(view.retryLink()->font().underline());

    // No settle() stands between this click and its check, so the go-back callback has to run
    // inside the click itself. The retry below gets a settle() because it goes through a task.
    QTest::mouseClick(view.goBackLink(), Qt::LeftButton);
    EXPECT_EQ(goBacks, 1) << "at once, without a task";
    QTest::mouseClick(view.retryLink(), Qt::LeftButton);
    settle(clock);
    EXPECT_EQ(retries, 1);
    EXPECT_TRUE(view.showTrouble()) << "the links stay after a retry";
}

TEST(SigningInView, TextsFollowTheInteractiveFlagAndLinksNeverComeForAScreenThatWentAway)
{
    VirtualScheduler clock;
    SigningInView restoring(false, [] { return noop(); }, [] {}, clock);
    EXPECT_EQ(restoring.statusLine()->text(), QStringLiteral("Signing in..."));
    EXPECT_EQ(restoring.retryLink()->text(), QStringLiteral("Trouble signing in? Open in your browser"));
    restoring.setInteractive(true);
    EXPECT_EQ(restoring.statusLine()->text(), QStringLiteral("Complete sign-in in your browser"));

    restoring.setInteractive(false);
    // Asks isHidden() and not isVisible(): the view has not been shown yet, so isVisible() would
    // be false for any child. isHidden() is true here only if the hint itself was hidden.
    EXPECT_TRUE(restoring.noReturnHint()->isHidden()) << "a session restore waits for no browser";
    restoring.setInteractive(true);

    restoring.show();
    // 5 s shown plus 30 s hidden is well past the ten-second delay, so a timer that outlived
    // hide() would have brought the links up by the check.
    clock.advance(5s);
    restoring.hide();
    clock.advance(30s);
    EXPECT_FALSE(restoring.showTrouble()) << "the timer went with the screen";
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(ShimmerLabel, TheBandSweepsInVirtualTimeOnlyInsideTheGlyphsAndStopsWhenHidden)
{
    VirtualScheduler clock;
    QWidget page;
    page.resize(400, 60);
    auto *label = new ShimmerLabel(QStringLiteral("Signing in..."), clock, &page);
    label->setColors(QColor(120, 120, 120), QColor(0, 0, 0));
    label->move(10, 10);
    label->resize(label->sizeHint());
    page.show();
    settle(clock);
    EXPECT_TRUE(label->isRunning());
    EXPECT_DOUBLE_EQ(label->phase(), 0.0);
    // One sweep lasts 1400 ms: 700 ms gives phase 0.5, and another 700 ms brings it back to 0. A
    // phase still at 0.99 would fail the second check, so the wrap must have happened by then.
    clock.advance(700ms);
    EXPECT_NEAR(label->phase(), 0.5, 0.02);
    clock.advance(700ms);
    EXPECT_NEAR(label->phase(), 0.0, 0.02) << "jumps back and runs again";

    // Half-way the band's middle is on the glyphs: they darken under it,
    // while the page between the glyphs keeps its own colour.
    clock.advance(700ms);
    // Paints the label at the phase the clock stands at, so the picture depends on virtual time
    // alone.
    const QImage image = label->grab().toImage();
    const QColor page_ = label->palette().color(QPalette::Window);
    // Left edge of the sampled columns at phase 0.5. For a label 201 pixels wide this gives 100,
    // and the 80 pixels added below make the range 100 to 179. These widths are used directly as
    // image columns, which holds at a device pixel ratio of 1.
    const int bandLeft = int(label->width() * (1.4 * 0.5 - 0.2));
    const int bandRight = bandLeft + int(label->width() * 0.4);
    int untouched = 0;
    int darkened = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = bandLeft; x < std::min(bandRight, image.width()); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The text colour has grey value 120 and the band colour 0, so a value under 70 can
            // only come from the band on a light page; antialiasing against such a page makes
            // glyph edges lighter, not darker.
            darkened += qGray(c.rgb()) < 70;
            // The additions bind tighter than the comparison, so the three channel differences are
            // summed first and the pixel then counts as 0 or 1. A sum below 6 leaves room for
            // rounding.
            untouched += std::abs(c.red() - page_.red()) + std::abs(c.green() - page_.green())
                             + std::abs(c.blue() - page_.blue()) < 6;
        }
    EXPECT_GT(darkened, 0) << "the band shows on the glyphs";
    // More than a third of the sampled area must still be page colour. A band painted as a solid
    // rectangle would leave almost none.
    EXPECT_GT(untouched, (bandRight - bandLeft) * image.height() / 3) << "and only there";
    // Away from the band the glyphs keep the text colour: nothing that dark.
    int darkOutside = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < std::max(0, bandLeft - 2); ++x)
            darkOutside += qGray(image.pixel(x, y)) < 70;
    EXPECT_EQ(darkOutside, 0);

    // Hides the parent only; the label has to notice that it went out of sight along with it.
    page.hide();
    EXPECT_FALSE(label->isRunning());
}

// The shimmer is the screen's only steady timer: 25 frames a second at most,
// none while hidden, and none at all once it has run for its limit.
TEST(ShimmerLabel, BoundedFramesNoTimerWhileHiddenAndStillAfterItsLimit)
{
    VirtualScheduler clock;
    QWidget page;
    page.resize(400, 60);
    auto *label = new ShimmerLabel(QStringLiteral("Complete sign-in in your browser"), clock, &page);
    label->setColors(QColor(120, 120, 120), QColor(0, 0, 0));
    label->resize(label->sizeHint());
    page.show();
    settle(clock);
    // Frames are counted from here, since showing and settling may already have produced some.
    int before = label->frameCount();
    clock.advance(1s);
    // At most 25 in a second means 40 ms or more between frames on average. The lower bound
    // catches a label that keeps the limit by barely moving.
    EXPECT_LE(label->frameCount() - before, 25) << "frames in one second";
    EXPECT_GE(label->frameCount() - before, 20) << "and still moving";

    page.hide();
    EXPECT_FALSE(label->isRunning());
    EXPECT_EQ(clock.pendingCount(), 0u) << "no timer while hidden";
    before = label->frameCount();
    clock.advance(10s);
    EXPECT_EQ(label->frameCount(), before);

    // Each appearance runs for the limit, then stops for good.
    page.show();
    settle(clock);
    EXPECT_TRUE(label->isRunning());
    // Brackets the limit: 100 ms before it the label still runs, 100 ms after it has stopped. The
    // second spent running before the hide must not count, or the label would already be still at
    // the first check.
    clock.advance(ShimmerLabel::runLimit - 100ms);
    EXPECT_TRUE(label->isRunning());
    clock.advance(200ms);
    EXPECT_FALSE(label->isRunning());
    EXPECT_EQ(clock.pendingCount(), 0u);
    before = label->frameCount();
    // Taken after the stop and compared again a minute later, so a repaint that the frame counter
    // missed would still show up as a difference.
    const QImage still = label->grab().toImage();
    clock.advance(1min);
    EXPECT_EQ(label->frameCount(), before);
    EXPECT_EQ(label->grab().toImage(), still) << "a still picture";
    int darkBand = 0;
    // Scans the whole label, not just a band's columns, because a band frozen at any phase would
    // be wrong here.
    for (int y = 0; y < still.height(); ++y)
        for (int x = 0; x < still.width(); ++x)
            darkBand += qGray(still.pixel(x, y)) < 70;
    EXPECT_EQ(darkBand, 0) << "the plain text, no band";
}

TEST(SigningInView, TheWholeWaitingScreenEndsWithNoTimerRunning)
{
    VirtualScheduler clock;
    SigningInView view(true, [] { return noop(); }, [] {}, clock);
    view.resize(800, 600);
    view.show();
    settle(clock);
    // A single advance has to pass the ten-second delay, the fade and the shimmer limit. The
    // screen is still visible at the checks, so the empty schedule is not owed to hiding.
    clock.advance(ShimmerLabel::runLimit + 1s);
    EXPECT_TRUE(view.showTrouble());
    EXPECT_FALSE(view.statusLine()->isRunning());
    EXPECT_EQ(clock.pendingCount(), 0u) << "nothing wakes the process any more";
    view.hide();
    EXPECT_EQ(clock.pendingCount(), 0u);
}

// The browser did not open: the screen says so and offers the link, which
// the button puts on the clipboard whole.
TEST(SigningInView, AnUnopenedPageIsReportedWithItsLinkToCopy)
{
    VirtualScheduler clock;
    SigningInView view(true, [] { return noop(); }, [] {}, clock);
    view.resize(800, 600);
    view.show();
    settle(clock);
    EXPECT_FALSE(view.browserFailure()->isVisible());
    EXPECT_EQ(view.statusLine()->text(), QStringLiteral("Complete sign-in in your browser"));

    // The query holds an ampersand and several parameters, so a link cut at the first one or
    // escaped on its way to the field or the clipboard would not compare equal.
    const QUrl page(QStringLiteral("https://app.zelm.test/api/auth/zelm/login?platform=desktop&native_state=AB-12"));
    view.setUnopenedPage(page);
    EXPECT_TRUE(view.browserFailure()->isVisible());
    EXPECT_EQ(view.statusLine()->text(), QStringLiteral("Your browser didn't open"));
    EXPECT_EQ(view.linkField()->text(), page.toString(QUrl::FullyEncoded));
    EXPECT_TRUE(view.linkField()->isReadOnly());
    zelm::mainwindow::test::saveShot(view, QStringLiteral("signing-in-browser-did-not-open"));

    // Emptied first, so text left by another test or program cannot stand in for the copy.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(view.copyLinkButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), page.toString(QUrl::FullyEncoded));
    EXPECT_EQ(view.copyLinkButton()->text(), QStringLiteral("Copied"));

    // Clearing the page brings back the waiting text as well as hiding the notice: the status line
    // depends on the interactive flag and the unopened page together.
    view.setUnopenedPage(std::nullopt);
    EXPECT_FALSE(view.browserFailure()->isVisible());
    EXPECT_EQ(view.statusLine()->text(), QStringLiteral("Complete sign-in in your browser"));
}

TEST(SignInView, APressDisablesEveryButtonUntilTheSignInReturns)
{
    VirtualScheduler clock;
    Latch latch;
    std::vector<ZelmAuthMethod> chosen;
    SignInView view(
        [&](ZelmAuthMethod method) {
            // Recorded before the wait begins, so the choice can be checked while the sign-in is
            // still pending.
            chosen.push_back(method);
            return waitFor(&latch);
        },
        std::nullopt, [](CancellationToken) { return signInAnswer(true); }, clock);
    view.resize(1200, 800);
    view.show();
    settle(clock);
    // Three buttons only because the phone check answered true. A fatal check, as the loops below
    // would otherwise pass over too few buttons unnoticed.
    ASSERT_EQ(view.visibleButtons().size(), 3);

    QTest::mouseClick(view.button(ZelmAuthMethod::Microsoft), Qt::LeftButton);
    settle(clock);
    ASSERT_EQ(chosen, std::vector<ZelmAuthMethod>{ZelmAuthMethod::Microsoft});
    EXPECT_TRUE(view.isSigningIn());
    for (SignInButton *b : view.visibleButtons())
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    // Aimed at a different provider than the first press: the whole group has to be locked, not
    // just the button that was used.
    QTest::mouseClick(view.button(ZelmAuthMethod::Google), Qt::LeftButton);
    EXPECT_EQ(chosen.size(), 1u) << "a second press cannot happen";

    // Ends the pending task; the settle() that follows lets the view resume and enable its buttons
    // again.
    latch.release();
    settle(clock);
    EXPECT_FALSE(view.isSigningIn());
    for (SignInButton *b : view.visibleButtons())
        EXPECT_TRUE(b->isEnabled());
}

TEST(SignInView, ThePhoneButtonFollowsTheCheckOfTheCurrentAppearance)
{
    VirtualScheduler clock;
    struct Case {
        bool answer;
        QStringList titles;
    };
    // A new view for each case, so the second answer cannot lean on a result stored by the first.
    for (const Case &c : {Case{false, {"Continue with Google", "Continue with Microsoft"}},
                          Case{true, {"Continue with Google", "Continue with Microsoft", "Continue with phone"}}}) {
        SignInView view([](ZelmAuthMethod) { return noop(); }, std::nullopt,
                           [&](CancellationToken) { return signInAnswer(c.answer); }, clock);
        view.show();
        settle(clock);
        QStringList titles;
        for (SignInButton *b : view.visibleButtons())
            titles << b->text();
        EXPECT_EQ(titles, c.titles);
    }

    // Cancelled in flight (the screen went away): false, stored like any answer.
    Latch slow;
    // Uncancelled, this check would answer true and bring the phone button. It turns false only
    // because hide() comes before release() and the token is read after the latch opens.
    SignInView view([](ZelmAuthMethod) { return noop(); }, std::nullopt,
                       [&](CancellationToken cancel) { return answerLater(&slow, true, cancel); }, clock);
    view.show();
    settle(clock);
    view.hide();
    slow.release();
    settle(clock);
    EXPECT_FALSE(view.showPhoneSignIn());
}

TEST(SignInView, TheErrorLineShowsTheDescriptionVerbatimAndTakesNoPlaceWithoutOne)
{
    VirtualScheduler clock;
    // The tags are there on purpose: a label left to detect the format itself would take this for
    // rich text and show 401 in bold without the tags.
    SignInView view([](ZelmAuthMethod) { return noop(); }, QStringLiteral("Sign-in failed: <b>401</b>"),
                       [](CancellationToken) { return signInAnswer(false); }, clock);
    view.resize(1200, 800);
    view.show();
    settle(clock);
    ASSERT_TRUE(view.errorLabel()->isVisible());
    EXPECT_EQ(view.errorLabel()->text(), QStringLiteral("Sign-in failed: <b>401</b>"));
    EXPECT_EQ(view.errorLabel()->textFormat(), Qt::PlainText) << "markup in an error is shown, not rendered";
    EXPECT_GT(view.errorLabel()->y(), view.button(ZelmAuthMethod::Microsoft)->y());
    // The height as laid out with the error. Below it is compared with the size hint, which is
    // what the card asks for once the line is gone.
    const int withError = view.card()->height();
    view.setError(std::nullopt);
    settle(clock);
    EXPECT_FALSE(view.errorLabel()->isVisible());
    EXPECT_LT(view.card()->sizeHint().height(), withError);
}

TEST(SignInView, TheKeyringAdviceFitsTheCardWhole)
{
    VirtualScheduler clock;
    using Reason = auth::KeyringUnavailableError::Reason;
    // Each pair deduces its name as a plain character pointer, so literals of different lengths
    // still give one element type, as the list needs.
    for (const auto &[reason, name] : {std::pair{Reason::NoKeyring, "sign-in-no-keyring"},
                                       std::pair{Reason::Locked, "sign-in-keyring-locked"}}) {
        SignInView view([](ZelmAuthMethod) { return noop(); }, auth::KeyringUnavailableError::textFor(reason),
                        [](CancellationToken) { return signInAnswer(false); }, clock);
        view.resize(1000, 700);
        view.show();
        settle(clock);
        ASSERT_TRUE(view.errorLabel()->isVisible());
        const QLabel &error = *view.errorLabel();
        // Wrapped inside the card, every line shown.
        EXPECT_LE(error.width(), view.card()->width());
        // heightForWidth() is the height the wrapped text needs at the label's actual width;
        // anything less would cut off the last lines.
        EXPECT_GE(error.height(), error.heightForWidth(error.width()));
        zelm::mainwindow::test::saveShot(view, QString::fromUtf8(name));
    }
}

TEST(SignInButton, HoverAndPressWashesAndTheDisabledLook)
{
    VirtualScheduler clock;
    QWidget page;
    auto *button = new SignInButton(QStringLiteral("Continue with Google"), clock, &page);
    button->resize(300, SignInButton::height);
    page.show();
    settle(clock);

    // Enter and leave events are sent by hand, so the hover state does not depend on where the
    // real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_DOUBLE_EQ(button->highlightOpacity(), 0.0) << "eases in";
    // Part of the way at 60 ms, complete by 140 ms. The exact comparison at the end requires the
    // wash to land on 0.04, not merely close to it.
    clock.advance(60ms);
    EXPECT_GT(button->highlightOpacity(), 0.0);
    EXPECT_LT(button->highlightOpacity(), 0.04);
    clock.advance(80ms);
    EXPECT_DOUBLE_EQ(button->highlightOpacity(), 0.04);

    button->setEnabled(false);
    EXPECT_DOUBLE_EQ(button->highlightOpacity(), 0.0) << "a disabled button has no wash";
    const QImage disabled = button->grab().toImage();
    button->setEnabled(true);
    const QImage enabled = button->grab().toImage();
    // The text is drawn at 0.45 opacity: lighter than the enabled one.
    auto darkest = [](const QImage &image) {
        // Starts at white and keeps the darkest pixel, which is the core of a glyph when dark text
        // stands on a light face. Black on white would give 0 enabled and about 140 at 0.45
        // opacity, far beyond the margin of 40 asked for below.
        int best = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                best = std::min(best, qGray(image.pixel(x, y)));
        return best;
    };
    EXPECT_GT(darkest(disabled), darkest(enabled) + 40);

    // Takes the hover away first, so the next enter is a real change and its wash begins from
    // nothing. With reduced motion the full value must be there with no clock step at all.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    button->setReduceMotion(true);
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_DOUBLE_EQ(button->highlightOpacity(), 0.04) << "no easing with reduced motion";

    // The whole rounded face takes clicks, not only the glyphs.
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    // 20 pixels from the right edge of a 300-pixel button, away from the middle of the face.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(280, 20));
    EXPECT_EQ(clicks, 1);
}

// Tab from wherever focus is now, and the widget it reached.
static QWidget *tabOnce()
{
    QWidget *from = QApplication::focusWidget();
    // With nothing focused yet the key goes to the active window. Callers wait for their window to
    // become active beforehand, because without one there would be no widget to send it to.
    if (!from)
        from = QApplication::activeWindow();
    QTest::keyClick(from, Qt::Key_Tab);
    return QApplication::focusWidget();
}

TEST(SignInView, TabReachesEveryProviderButtonAndKeyboardFocusDrawsTheAccentRing)
{
    VirtualScheduler clock;
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        SignInView view([](ZelmAuthMethod) { return noop(); }, std::nullopt,
                        [](CancellationToken) { return signInAnswer(true); }, clock);
        view.setColorScheme(scheme);
        view.resize(900, 700);
        view.show();
        view.activateWindow();
        // Keyboard focus is given only in an active window, so every Tab below depends on this. A
        // fatal check avoids a string of misleading failures.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        settle(clock);
        const QList<SignInButton *> buttons = view.visibleButtons();
        ASSERT_EQ(buttons.size(), 3);
        std::vector<QImage> unfocused;
        // Reference pictures taken before any Tab, one per button in the same order, so an index
        // into the button list finds the matching one.
        for (SignInButton *b : buttons)
            unfocused.push_back(b->grab().toImage());

        // Tab walks the buttons in order; each shows its ring while it has focus.
        QList<QWidget *> reached;
        // Up to eight presses for three buttons, since Tab may stop on other widgets or come round
        // again. The cast drops widgets of other types and a null focus, and contains() drops
        // repeats.
        for (int n = 0; n < 8 && reached.size() < buttons.size(); ++n) {
            if (auto *b = qobject_cast<SignInButton *>(tabOnce()); b && !reached.contains(b)) {
                reached << b;
                EXPECT_TRUE(b->showsFocusRing());
                const QImage focused = b->grab().toImage();
                const qsizetype index = buttons.indexOf(b);
                EXPECT_NE(focused, unfocused[size_t(index)]) << "the focused state paints differently";
                // The ring is the accent colour all along the left edge.
                const QColor accent = SemanticColors::accent().resolve(scheme);
                // Looks at a strip two pixels wide at the left edge and leaves out ten pixels at
                // the top and bottom, where rounded corners bend the ring away. Just over nine
                // tenths is enough, to allow for blended pixels.
                EXPECT_GT(zelm::mainwindow::test::coverage(focused, QRect(0, 10, 2, focused.height() - 20), accent), 0.9)
                    << b->text().toStdString();
                if (reached.size() == 1)
                    zelm::mainwindow::test::saveShot(*b, scheme == ColorScheme::dark ? QStringLiteral("signin-button-focus-dark")
                                                                   : QStringLiteral("signin-button-focus-light"));
            }
        }
        // In order, from wherever focus started (activation may focus the first).
        ASSERT_EQ(reached.size(), 3);
        // Rotates the list until the first button leads. Reached as 1, 2, 0 it becomes 2, 0, 1 and
        // then 0, 1, 2. A wrong order such as 1, 0, 2 turns into 0, 2, 1 and still fails, so only
        // the starting point is forgiven.
        for (int turn = 0; turn < 3 && reached.front() != buttons[0]; ++turn)
            reached.append(reached.takeFirst());
        // The outer parentheses keep the commas in the braces from being read as further macro
        // arguments.
        EXPECT_EQ(reached, (QList<QWidget *>{buttons[0], buttons[1], buttons[2]}));

        // Focus given by a click (or the program) draws no ring; the
        // button left behind has none either.
        buttons[1]->setFocus(Qt::MouseFocusReason);
        EXPECT_FALSE(buttons[1]->showsFocusRing());
        EXPECT_FALSE(buttons[2]->showsFocusRing());
        EXPECT_EQ(buttons[1]->grab().toImage(), unfocused[1]);
        EXPECT_EQ(buttons[2]->grab().toImage(), unfocused[2]);
        // Keyboard focus again brings it back.
        tabOnce();
        // Focus was on button 1, so a single Tab must land on button 2, this time with a keyboard
        // reason.
        EXPECT_TRUE(buttons[2]->showsFocusRing());
    }
}

TEST(SigningInView, TheRecoveryLinksShowTheFocusRingWhenTabbedTo)
{
    VirtualScheduler clock;
    SigningInView view(true, [] { return noop(); }, [] {}, clock);
    view.resize(900, 700);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    // Goes past the delay and the whole fade, so the links are fully opaque before the reference
    // pictures. Otherwise a change in opacity alone could make the later pictures differ.
    clock.advance(SigningInView::troubleDelay + SigningInView::troubleFade);
    settle(clock);
    ASSERT_TRUE(view.showTrouble());
    RecoveryLink *links[] = {view.retryLink(), view.goBackLink()};
    std::vector<QImage> unfocused;
    for (RecoveryLink *link : links)
        unfocused.push_back(link->grab().toImage());
    QList<QWidget *> reached;
    for (int n = 0; n < 6 && reached.size() < 2; ++n) {
        if (auto *link = qobject_cast<RecoveryLink *>(tabOnce()); link && !reached.contains(link)) {
            reached << link;
            EXPECT_TRUE(link->showsFocusRing());
            // Each link is compared with its own unfocused picture, since the two have different
            // texts and would differ from each other anyway.
            EXPECT_NE(link->grab().toImage(), unfocused[link == links[0] ? 0 : 1]);
        }
    }
    EXPECT_EQ(reached, (QList<QWidget *>{links[0], links[1]}));
}

TEST(OfflineView, IconAndTwoLinesAndNoButton)
{
    OfflineView view;
    // The search covers all descendants and the base class of Qt's buttons, so a push button, tool
    // button or custom one at any depth would fail it.
    EXPECT_TRUE(view.findChildren<QAbstractButton *>().isEmpty());
    EXPECT_EQ(view.title()->text(), QStringLiteral("You're Offline"));
    EXPECT_EQ(view.message()->text(), QStringLiteral("Check your network connection.\nThe app will reconnect automatically."));
    EXPECT_EQ(view.icon()->iconSize(), 48);
    EXPECT_FALSE(view.icon()->label().has_value());
    // Switched after construction, so the message colour has to be applied again and not just
    // chosen once. It is read from the palette role a label draws its text with.
    view.setColorScheme(ColorScheme::dark);
    EXPECT_EQ(view.message()->palette().color(QPalette::WindowText),
              SemanticColors::secondaryForeground().resolve(ColorScheme::dark));
}

#include "SignInScreensTest.moc"
