// The sheet over an offscreen main window: opening, Escape, a quit attempt
// that takes it down and is refused, and the guard that keeps it from
// holding up a quit.
#include "Wait.h"
#include "WidgetShots.h"

#include "design/ApplicationPalette.h"
#include "design/SemanticColors.h"
#include "permissions/restart/OnboardingSheet.h"
#include "permissions/restart/OnboardingSheetDialog.h"
#include "permissions/restart/OnboardingSheetTermination.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using zelm::permissions::OnboardingRequestFlag;
using zelm::permissions::OnboardingSheet;
using zelm::permissions::OnboardingSheetDialog;
using zelm::permissions::OnboardingSheetPresentation;
using zelm::permissions::OnboardingSheetTermination;
using zelm::permissions::TerminationReply;
namespace SemanticColors = zelm::SemanticColors;

namespace {

// Content for the sheet in the tests below, passed to it as a factory function. Other checks rest
// on its shape: the fixed 760 by 600 is the size expected of the dialog and its picture, and the
// two labels are the two the picture test counts.
QWidget *sampleContent(QWidget *parent)
{
    auto *content = new QWidget(parent);
    content->setObjectName(QStringLiteral("sampleContent"));
    content->setFixedSize(760, 600);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(32, 32, 32, 32);
    auto *title = new QLabel(QStringLiteral("Let Zelm work with this computer"), content);
    QFont font = title->font();
    // A QFont is sized in pixels or in points, and pixelSize() is -1 when it is points. Only the
    // unit in use may be raised: 13 px becomes 21 px, 10 pt becomes 16 pt.
    if (font.pixelSize() > 0)
        font.setPixelSize(font.pixelSize() + 8);
    else
        font.setPointSize(font.pointSize() + 6);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    layout->addWidget(new QLabel(QStringLiteral("The onboarding's steps appear here."), content));
    // The stretch takes the spare height, so both labels stay at the top. The picture test needs
    // their centres within the first 120 rows and nothing drawn in the lower half.
    layout->addStretch();
    return content;
}

// The request flag, the presentation and a main window with one sheet on it. The sheet reads and
// writes `flag` through lambdas that hold `this`, so a fixture must stay where it was built. The
// window is declared after the flag and the presentation and is therefore destroyed before them,
// while both can still be used.
struct SheetFixture {
    bool flag = false;
    OnboardingSheetPresentation presentation;
    QMainWindow window;
    OnboardingSheet *sheet = nullptr;

    SheetFixture()
    {
        window.resize(1200, 800);
        window.setCentralWidget(new QWidget);
        window.show();
        sheet = new OnboardingSheet(window.centralWidget(), presentation,
                                    OnboardingRequestFlag{[this] { return flag; }, [this](bool value) { flag = value; }},
                                    &sampleContent);
    }
    // The flag is a plain bool and tells nobody that it changed, so the sheet has to be told to
    // read it again. When the sheet itself turns the request off, it writes through its lambda and
    // does not pass here.
    void setFlag(bool value)
    {
        flag = value;
        sheet->requestFlagChanged();
    }
    // Null both when there is no dialog and when there is a hidden one, so the tests need not know
    // whether a closed dialog is deleted or kept.
    OnboardingSheetDialog *shownSheet() const
    {
        OnboardingSheetDialog *dialog = sheet->dialog();
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }
};

} // namespace

TEST(OnboardingSheet, OpensWindowModalOverTheMainWindowAndEscapeClosesIt)
{
    SheetFixture f;
    EXPECT_FALSE(f.shownSheet());
    f.setFlag(true);
    OnboardingSheetDialog *dialog = f.shownSheet();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // Compared through window(), because the sheet was given the central widget and not the main
    // window itself.
    EXPECT_EQ(dialog->parentWidget()->window(), &f.window);
    EXPECT_EQ(dialog->presentationID(), f.presentation.presentationID());
    EXPECT_TRUE(f.presentation.hasAppeared());
    EXPECT_EQ(dialog->size(), QSize(760, 600));

    // The key goes straight to the dialog, so the test needs no keyboard focus. The checks after
    // it pump no events: the flag and the sheet must both have changed when the key press returns.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(f.flag) << "Escape turns the request off";
    EXPECT_FALSE(f.shownSheet());
}

TEST(OnboardingSheet, TheFlagTurnedOffFromOutsideTakesItDown)
{
    SheetFixture f;
    f.setFlag(true);
    // Copied before the flag goes off, since taking the sheet down gives the presentation a new
    // ID.
    const QUuid before = f.presentation.presentationID();
    f.setFlag(false);
    EXPECT_FALSE(f.shownSheet());
    EXPECT_NE(f.presentation.presentationID(), before);
}

TEST(OnboardingSheet, ComesBackAfterARefusedQuitThatClosedIt)
{
    SheetFixture f;
    f.setFlag(true);
    OnboardingSheetDialog *dialog = f.shownSheet();
    ASSERT_TRUE(dialog);
    const QUuid first = dialog->presentationID();
    // The ID returned here names this quit attempt and is handed back with the decision. From now
    // until then, a closing sheet counts as part of the quit and not as the user's answer.
    const std::optional<QUuid> attempt = f.presentation.beginTermination();
    ASSERT_TRUE(attempt);
    // Quitting closes every window; the sheet lets itself be closed.
    EXPECT_TRUE(dialog->close());
    EXPECT_TRUE(f.flag) << "closed during a quit attempt: the request stays on";
    EXPECT_FALSE(f.shownSheet());
    // The refusal comes while the request is still on, so the sheet has to return by itself. That
    // may take some turns of the event loop, which is why it is polled for instead of checked at
    // once.
    f.presentation.didDecideTermination(TerminationReply::cancel, attempt);
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return f.shownSheet() != nullptr; }));
    // The returned sheet is a new presentation with its own ID. It is asked for again because
    // `dialog` was closed and may no longer be used.
    EXPECT_NE(f.shownSheet()->presentationID(), first);
    EXPECT_TRUE(f.flag);
}

TEST(OnboardingSheet, AnAcceptedQuitTurnsTheRequestOffAndTakesItDown)
{
    SheetFixture f;
    f.setFlag(true);
    const std::optional<QUuid> attempt = f.presentation.beginTermination();
    // Nothing closed the sheet beforehand, unlike in the refused quit: the decision alone has to
    // write false through the setter and take the sheet down before it returns.
    f.presentation.didDecideTermination(TerminationReply::now, attempt);
    EXPECT_FALSE(f.flag);
    EXPECT_FALSE(f.shownSheet());
}

TEST(OnboardingSheet, ClosedByTheUserOutsideAQuitTurnsTheRequestOff)
{
    SheetFixture f;
    f.setFlag(true);
    ASSERT_TRUE(f.shownSheet());
    // The same close() leaves the flag on during a quit attempt. With no attempt begun it is the
    // user's own choice and turns the request off.
    EXPECT_TRUE(f.shownSheet()->close());
    EXPECT_FALSE(f.flag);
    EXPECT_FALSE(f.shownSheet());
}

TEST(SheetTerminationGuard, LiftsTheWindowsSettingWhileShownAndPutsItBack)
{
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "window prevented termination" : "window did not");
        QWidget window;
        // Set before the guard exists, so that this is the value it finds and saves. The run with
        // true is the telling one, because there a restored false would show.
        OnboardingSheetTermination::setPreventsTermination(&window, before);
        auto *guard = new OnboardingSheetTermination(&window);
        window.show();
        EXPECT_FALSE(OnboardingSheetTermination::preventsTermination(&window));
        // By now the window holds the guard's own false. An update that saved the setting again
        // would overwrite the true it has to put back on hide.
        guard->updateWindow();
        guard->updateWindow();
        window.hide();
        EXPECT_EQ(OnboardingSheetTermination::preventsTermination(&window), before)
            << "the saved value is never the guard's own false";
        // Ended: moving into another window changes nothing until shown again.
        QWidget other;
        OnboardingSheetTermination::setPreventsTermination(&other, true);
        // Qt hides a widget when its parent changes, so the guard arrives in `other` unshown and
        // must leave that window's setting alone.
        guard->setParent(&other);
        EXPECT_TRUE(OnboardingSheetTermination::preventsTermination(&other));
        EXPECT_FALSE(guard->isPresented());
        delete guard;
    }
}

TEST(SheetTerminationGuard, MovingBetweenWindowsRestoresTheFirst)
{
    QWidget first;
    QWidget second;
    OnboardingSheetTermination::setPreventsTermination(&first, true);
    OnboardingSheetTermination::setPreventsTermination(&second, true);
    OnboardingSheetTermination guard(&first);
    first.show();
    second.show();
    EXPECT_FALSE(OnboardingSheetTermination::preventsTermination(&first));
    guard.setParent(&second);
    // setParent() has hidden the guard, so it must be shown again before it acts on the second
    // window.
    guard.show();
    EXPECT_TRUE(OnboardingSheetTermination::preventsTermination(&first));
    EXPECT_FALSE(OnboardingSheetTermination::preventsTermination(&second));
    // A parent deletes its children, which must not happen to a guard on the stack, so it is
    // detached first.
    guard.setParent(nullptr);
}

TEST(SheetTerminationGuard, AWindowGoneFirstLeavesNothingToRestore)
{
    auto *window = new QWidget;
    auto guard = std::make_unique<OnboardingSheetTermination>(window);
    window->show();
    EXPECT_EQ(guard->configuredWindow(), window);
    // Detached before the window is deleted. As a child it would be deleted with the window, and
    // then once more by the unique_ptr.
    guard->setParent(nullptr);
    delete window;
    guard->endPresentation();
    EXPECT_EQ(guard->configuredWindow(), nullptr);
}

TEST(SheetTerminationGuard, WithoutItTheSheetWouldHoldUpAQuit)
{
    OnboardingSheetDialog dialog(QUuid::createUuid(), nullptr, nullptr);
    dialog.show();
    EXPECT_TRUE(dialog.close()) << "its guard lifts the hold while it is shown";
    dialog.show();
    // The guard has to end first, so that the setting written by hand on the next line is the one
    // that close() meets.
    dialog.terminationGuard()->endPresentation();
    OnboardingSheetTermination::setPreventsTermination(&dialog, true);
    EXPECT_FALSE(dialog.close());
    // close() is refused while the hold is on. hide() sends no close event and so still takes the
    // dialog down.
    dialog.hide();
}

TEST(OnboardingSheet, LooksRightInLightAndDark)
{
    for (zelm::ColorScheme scheme : {zelm::ColorScheme::light, zelm::ColorScheme::dark}) {
        zelm::ApplicationPalette::apply(scheme);
        SheetFixture f;
        f.setFlag(true);
        OnboardingSheetDialog *dialog = f.shownSheet();
        ASSERT_TRUE(dialog);
        const QString path = QStringLiteral(ZELM_SHEET_PICTURES "/onboarding-sheet-%1.png")
                                 .arg(scheme == zelm::ColorScheme::light ? QStringLiteral("light") : QStringLiteral("dark"));
        const QImage picture = dialog->grab().toImage();
        // grab() delivers device pixels: at a ratio of 2 the picture is 1520 by 1200.
        EXPECT_EQ(picture.size(), QSize(760, 600) * picture.devicePixelRatio());
        EXPECT_TRUE(picture.save(path));

        // The scheme's background fills the sheet, and its title and line
        // are drawn in the scheme's text colour on it.
        SCOPED_TRACE(scheme == zelm::ColorScheme::light ? "light" : "dark");
        const QColor background = SemanticColors::background().resolve(scheme);
        const QColor text = SemanticColors::foreground().resolve(scheme);
        EXPECT_TRUE(zelm::test::colorNear(zelm::test::mainColor(picture), background))
            << zelm::test::mainColor(picture).name().toStdString();
        // The text takes a small share of the sheet, so the whole picture is allowed a tenth of
        // other colours. The lower half holds no label and has to match completely.
        EXPECT_GT(zelm::test::shareNear(picture, background), 0.9);
        const QRect lower(0, 300, 760, 300);
        EXPECT_EQ(zelm::test::shareNear(zelm::test::shotRegion(picture, lower), background), 1.0) << "not one colour";
        const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
        ASSERT_EQ(labels.size(), 2);
        for (QLabel *label : labels) {
            SCOPED_TRACE(label->text().toStdString());
            // A label's own position is relative to its parent, so its corner is mapped into the
            // dialog, whose picture is being cut.
            const QRect drawn(label->mapTo(dialog, QPoint()), label->size());
            EXPECT_TRUE(QRect(0, 0, 760, 120).contains(drawn.center())) << "the text is not at the top";
            // The share of the label's area in the text colour. A label of 700 by 20 has 14,000
            // pixels at a ratio of 1, so more than 140 and fewer than 8,400 must match.
            const double ink = zelm::test::shareNear(zelm::test::shotRegion(picture, drawn), text, 24);
            EXPECT_GT(ink, 0.01) << "no text in the text colour";
            EXPECT_LT(ink, 0.6) << "a block, not text";
        }
    }
}

TEST(OnboardingSheet, AReplacedRootViewLeavesTheNewOneAttached)
{
    SheetFixture f;
    QWidget second;
    second.show();
    // Both sheets share one presentation and one flag, so for a moment two are alive for the same
    // request.
    auto *newer = new OnboardingSheet(&second, f.presentation,
                                      OnboardingRequestFlag{[&f] { return f.flag; }, [&f](bool value) { f.flag = value; }},
                                      &sampleContent);
    // The order is the point of the test: a sheet that cleared the presentation without looking
    // whether it was still the attached one would cut off its successor here.
    delete f.sheet; // the earlier root view goes after the new one came
    f.sheet = newer;
    EXPECT_TRUE(f.presentation.isAttached());
    f.setFlag(true);
    EXPECT_TRUE(f.shownSheet());
    // This time the attached sheet goes, so the presentation must end up with none.
    delete newer;
    f.sheet = nullptr;
    EXPECT_FALSE(f.presentation.isAttached());
}
