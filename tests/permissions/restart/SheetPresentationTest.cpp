// The sheet presentation's bookkeeping of quit attempts, identities and the
// request flag.
#include "permissions/restart/OnboardingSheetPresentation.h"

#include <gtest/gtest.h>

using zelm::permissions::OnboardingRequestFlag;
using zelm::permissions::OnboardingSheetPresentation;
using zelm::permissions::TerminationReply;
using Decision = OnboardingSheetPresentation::Decision;

namespace {

// Checks how the sheet's state follows quit attempts, dismissals and a request flag that lives
// outside it. The fixture attaches the presentation to its own flag through a getter and a setter,
// so both sides see each other's changes. A quit runs from beginTermination, which hands out an
// attempt identity, to a decision that must carry that identity; a deferred one is settled by a
// later reply. The tests notice a sheet that was closed or brought back by its changed
// presentation identity.
struct Presented {
    bool flag = true;
    OnboardingSheetPresentation presentation;
    QUuid id;

    explicit Presented(bool appeared = true)
    {
        // The callbacks capture `this`, so the fixture must not be copied or moved.
        presentation.attach(OnboardingRequestFlag{[this] { return flag; }, [this](bool value) { flag = value; }});
        id = presentation.presentationID();
        // Without this report the sheet is requested but not yet on screen, and a quit is then not
        // tracked.
        if (appeared)
            presentation.didAppear(id);
    }
};

} // namespace

TEST(SheetPresentation, QuitsWithoutTheSheetAreNotTracked)
{
    Presented off;
    off.flag = false;
    EXPECT_EQ(off.presentation.beginTermination(), std::nullopt);
    // A quit that was not tracked has no attempt identity, and its decision must leave the sheet
    // as it was.
    off.presentation.didDecideTermination(TerminationReply::now, std::nullopt);
    EXPECT_EQ(off.presentation.presentationID(), off.id);

    Presented notYetOnScreen(false);
    EXPECT_EQ(notYetOnScreen.presentation.beginTermination(), std::nullopt);
}

TEST(SheetPresentation, AnAttemptLastsUntilRefused)
{
    Presented p;
    const std::optional<QUuid> first = p.presentation.beginTermination();
    ASSERT_TRUE(first);
    // Asking to quit again during an open attempt joins it and does not start a second one.
    EXPECT_EQ(p.presentation.beginTermination(), first);
    p.presentation.didDecideTermination(TerminationReply::later, first);
    EXPECT_EQ(p.presentation.beginTermination(), first) << "a deferred attempt goes on";
    p.presentation.didDecideTermination(TerminationReply::cancel, first);
    const std::optional<QUuid> second = p.presentation.beginTermination();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
}

TEST(SheetPresentation, RefusedQuitWithTheSheetUpLeavesItAlone)
{
    Presented p;
    const std::optional<QUuid> attempt = p.presentation.beginTermination();
    p.presentation.didDecideTermination(TerminationReply::cancel, attempt);
    EXPECT_EQ(p.presentation.presentationID(), p.id);
    EXPECT_TRUE(p.presentation.isShown(p.id));
    ASSERT_TRUE(p.presentation.quitAttempt());
    // The refused attempt is kept, marked as cancelled, while the sheet stays up; the next test
    // sees it cleared once the sheet has come back.
    EXPECT_EQ(p.presentation.quitAttempt()->decision, Decision::cancelled);
    EXPECT_TRUE(p.flag);
}

TEST(SheetPresentation, SheetTakenDownDuringARefusedQuitComesBackInEitherOrder)
{
    // The refusal and the end of the dismissal can arrive in either order. The first of them
    // leaves the identity alone, and only the second brings the sheet back under a new one.
    for (bool refusalFirst : {true, false}) {
        SCOPED_TRACE(refusalFirst ? "refusal, then end of dismissal" : "end of dismissal, then refusal");
        Presented p;
        const std::optional<QUuid> attempt = p.presentation.beginTermination();
        p.presentation.setShown(p.id, false);
        EXPECT_TRUE(p.presentation.isDismissing());
        EXPECT_FALSE(p.presentation.isShown(p.id));
        EXPECT_TRUE(p.flag) << "the request stays on during a quit attempt";
        if (refusalFirst) {
            p.presentation.didDecideTermination(TerminationReply::cancel, attempt);
            EXPECT_EQ(p.presentation.presentationID(), p.id);
            p.presentation.didDismiss(p.id);
        } else {
            p.presentation.didDismiss(p.id);
            EXPECT_EQ(p.presentation.presentationID(), p.id);
            p.presentation.didDecideTermination(TerminationReply::cancel, attempt);
        }
        const QUuid back = p.presentation.presentationID();
        // A new identity makes this a fresh presentation, so late reports about the old sheet no
        // longer match.
        EXPECT_NE(back, p.id);
        EXPECT_TRUE(p.presentation.isShown(back));
        EXPECT_FALSE(p.presentation.quitAttempt());
    }
}

TEST(SheetPresentation, AcceptedQuitTurnsTheRequestOff)
{
    Presented p;
    // The sheet is still up when the quit is accepted, so the decision alone has to turn the flag
    // off and retire the identity.
    p.presentation.didDecideTermination(TerminationReply::now, p.presentation.beginTermination());
    EXPECT_FALSE(p.flag);
    EXPECT_NE(p.presentation.presentationID(), p.id);
}

TEST(SheetPresentation, SettledDeferredQuit)
{
    for (bool proceed : {true, false}) {
        SCOPED_TRACE(proceed ? "settled true" : "settled false");
        Presented p;
        const std::optional<QUuid> attempt = p.presentation.beginTermination();
        p.presentation.didDecideTermination(TerminationReply::later, attempt);
        p.presentation.setShown(p.id, false);
        p.presentation.didDismiss(p.id);
        // The sheet is already gone by now, so the reply settles its fate: true turns the request
        // off, false keeps the flag and shows the sheet under a new identity.
        p.presentation.didReplyToTermination(proceed);
        EXPECT_EQ(p.flag, !proceed);
        EXPECT_NE(p.presentation.presentationID(), p.id);
        EXPECT_EQ(p.presentation.isShown(p.presentation.presentationID()), !proceed) << "back after a refusal";
    }
}

TEST(SheetPresentation, EscapeAndOutsideChangesCloseTheSheet)
{
    Presented escaped;
    escaped.presentation.dismiss(escaped.id);
    EXPECT_FALSE(escaped.flag);
    EXPECT_NE(escaped.presentation.presentationID(), escaped.id);

    Presented outside;
    outside.flag = false;
    // The flag was changed directly, past the presentation's setter, so it has to be told to look
    // again.
    outside.presentation.sourceDidChange();
    EXPECT_NE(outside.presentation.presentationID(), outside.id);
}

TEST(SheetPresentation, StaleIdentitiesAndOpeningThroughTheSheetAreIgnored)
{
    Presented p;
    const QUuid stale = QUuid::createUuid();
    p.presentation.setShown(stale, false);
    p.presentation.dismiss(stale);
    p.presentation.didDismiss(stale);
    // Showing is not accepted through this call even with the current identity; the sheet opens
    // through the flag.
    p.presentation.setShown(p.id, true);
    EXPECT_TRUE(p.flag);
    EXPECT_EQ(p.presentation.presentationID(), p.id);
    const std::optional<QUuid> attempt = p.presentation.beginTermination();
    p.presentation.didDecideTermination(TerminationReply::now, QUuid::createUuid());
    EXPECT_TRUE(p.flag) << "a reply for another attempt changes nothing";
    // The same identity comes back, so the foreign reply did not end the open attempt either.
    EXPECT_EQ(p.presentation.beginTermination(), attempt);
}

TEST(SheetPresentation, DismissedOutsideAQuitTurnsTheRequestOff)
{
    Presented p;
    // The same call as during a quit, but with no attempt open: the flag goes off at once, without
    // waiting for didDismiss.
    p.presentation.setShown(p.id, false);
    EXPECT_FALSE(p.flag);
    EXPECT_NE(p.presentation.presentationID(), p.id);
}
