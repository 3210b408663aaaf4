// The sidebar column offscreen: rows from the stand-in's data, clicks and
// menus, and grabs in light and dark to look at.
#include "SidebarFixture.h"
#include "TrayNeighbourFakes.h"
#include "Wait.h"
#include "WidgetShots.h"

#include "sidebar/views/SidebarBetaPopover.h"
#include "sidebar/views/SidebarButtonMotion.h"
#include "sidebar/views/SidebarButtonStyle.h"
#include "sidebar/views/SidebarIconButton.h"
#include "sidebar/views/SidebarListView.h"
#include "sidebar/views/SidebarSplitView.h"
#include "sidebar/views/SidebarView.h"

#include "design/SemanticColors.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDialog>
#include <QLayout>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <chrono>

namespace zelm::sidebar::test {
namespace {

using namespace std::chrono_literals;

// Five top-level items, the number loaded() waits for. Library and Team have children, and the
// first test expects only the parents to be listed.
const char *config = R"({"navItems":[
  {"id":"home","label":"Home","icon":"house","route":"/"},
  {"id":"tasks","label":"Tasks","icon":"lightning","route":"/tasks","badgeCount":3},
  {"id":"approvals","label":"Approvals","icon":"chatCircle","route":"/approvals","badgeCount":2,"badgeVariant":"destructive"},
  {"id":"library","label":"Library","icon":"book","route":"/library","children":[
     {"id":"docs","label":"Documents","icon":"x","route":"/library/docs","badgeCount":4},
     {"id":"shared","label":"Shared with me","icon":"x","route":"/library/shared"}]},
  {"id":"team","label":"Team","icon":"squaresFour","route":"/team","children":[
     {"id":"members","label":"Members","icon":"x","route":"/team/members"}]}],
  "footerModules":[{"kind":"shareZelm","title":"Share Zelm","subtitle":"Invite a friend","route":"/share","presentation":"row"}],
  "threadSections":{"showRecents":true,"showPinned":true,"filters":{"showUnread":true,"showRead":true,"includeTaskThreads":false,"includeRecordingThreads":true}}})";

// Seeds one account and offers the view on it. The tests pick threads by their index in
// recentThreads(), so the order and the flags set in SetUp are part of what they check: index 0 is
// unread, 1 is pinned, 2 is the open thread.
class SidebarViewTest : public SidebarFixture {
protected:
    void SetUp() override
    {
        // The base signs alice in and builds the model. The account is filled afterwards, yet
        // before a view is shown and subscribes, so the first answers already hold this data and
        // changed() is not needed.
        SidebarFixture::SetUp();
        StandInAccount &alice = standIn->account(QStringLiteral("alice"));
        alice.configJson = config;
        // Two of the five are unread, t1 and t5, which the filter test counts on. "New
        // conversation" reaches the model but is not among the rows expected in the Recents.
        alice.threads = {{"t1", "Quarterly planning notes", true},
                         {"t2", "Trip to Lisbon", false},
                         {"t3", "Draft reply to the landlord", false},
                         {"t4", "New conversation", false},
                         {"t5", "Recipe ideas for the weekend", true}};
        // t2 stays in threads as well, so it appears in the Pinned section and in the Recents.
        alice.pinned = {"t2"};
        alice.tasksJson = R"([{"_id":"k1","title":"Send the invoices","pinnedAt":1}])";
        alice.approvals = AnyCodable(std::int64_t(2));
        alice.nimbetName = "Nim";
        prefs.setShowRecents(true);
        // Makes t3 the open thread: its row is the selected one, and deleting it has to navigate
        // away. The model reads path through a callback, so setting it after the model was built
        // still works.
        path = QStringLiteral("/assistant/t3");
    }

    // Showing the view is what subscribes the model. The view works on the fixture's model, so a
    // test keeps it in a local, which is gone before TearDown resets the model.
    std::unique_ptr<SidebarView> makeView(SidebarView::Actions actions = {})
    {
        auto view = std::make_unique<SidebarView>(*model, std::move(actions));
        view->resize(SidebarView::idealWidth, 760);
        view->show();
        return view;
    }

    // The queries are answered one by one, so every source the tests rely on is checked; waiting
    // for the threads alone could leave the pins, the task, the agent row or the approvals still
    // missing.
    bool loaded()
    {
        return model->navItems().size() == 5 && model->recentThreads().size() == 5 && model->pinnedThreads().size() == 1
               && model->pinnedTasks().size() == 1 && model->nimbetRow() && model->approvalCount() == 2;
    }

    // Rows without a title are dropped, so the result can be shorter than rows() and its positions
    // are not row indexes.
    static QStringList titles(const SidebarListView &list)
    {
        QStringList out;
        for (const SidebarRow &row : list.rows())
            if (!row.title.isEmpty())
                out << row.title;
        return out;
    }
};

TEST_F(SidebarViewTest, ShowsTheBackendsRowsAndFollowsThem)
{
    auto view = makeView();
    // No pumping before this: subscribing happens within show(), not on a later event.
    ASSERT_TRUE(model->isSubscribed());
    ASSERT_TRUE(pumpUntil(clock, [&] { return loaded(); }));
    // loaded() looks at the model only; this round lets events still queued for the view run
    // before its rows are compared.
    QCoreApplication::processEvents();
    // "Search" and "New" do not come from the configuration; the view puts them before the five
    // configured items.
    EXPECT_EQ(titles(*view->navigationList()),
              (QStringList{QStringLiteral("Search"), QStringLiteral("New"), QStringLiteral("Home"), QStringLiteral("Tasks"),
                           QStringLiteral("Approvals"), QStringLiteral("Library"), QStringLiteral("Team")}));
    EXPECT_EQ(titles(*view->threadList()),
              (QStringList{QStringLiteral("Pinned"), QStringLiteral("Send the invoices"), QStringLiteral("Trip to Lisbon")}));
    // Four threads, though the model holds five: "New conversation" is left out. The pinned thread
    // is listed here too.
    EXPECT_EQ(titles(*view->recentsList()),
              (QStringList{QStringLiteral("Recents"), QStringLiteral("Quarterly planning notes"),
                           QStringLiteral("Trip to Lisbon"), QStringLiteral("Draft reply to the landlord"),
                           QStringLiteral("Recipe ideas for the weekend")}));
    // Both the dot and the number in the tool tip stem from the account's approvals value, 2.
    EXPECT_TRUE(view->notificationsButton()->showsDot());
    EXPECT_EQ(view->notificationsButton()->toolTip(), QStringLiteral("Notifications (2 pending)"));

    // The update indicator sits between the notifications button and the toggle.
    auto *indicator = new QWidget;
    indicator->setFixedSize(24, 28);
    view->setUpdateIndicator(indicator);
    QCoreApplication::processEvents();
    // Forces the pending layout, as the x positions compared below are settled only once it has
    // run.
    view->layout()->activate();
    EXPECT_EQ(indicator->parentWidget(), view.get());
    EXPECT_GT(indicator->x(), view->notificationsButton()->x());
    EXPECT_LT(indicator->x(), view->toggleButton()->x());

    // Renamed on the backend: the row follows.
    standIn->account(QStringLiteral("alice")).threads[0].title = "Planning, final";
    // The title was edited directly and not by a mutation, so without this call the live queries
    // would not run again and the wait would time out.
    standIn->changed();
    ASSERT_TRUE(pumpUntil(clock, [&] { return titles(*view->recentsList()).contains(QStringLiteral("Planning, final")); }));

    // A click opens the thread.
    SidebarListView *threads = view->recentsList();
    // Looked up by title because the section header takes a row as well: the thread at index 0 in
    // the model is not row 0 of the list.
    int row = -1;
    for (int i = 0; i < int(threads->rows().size()); ++i)
        if (threads->rows()[std::size_t(i)].title == QLatin1String("Planning, final"))
            row = i;
    ASSERT_GE(row, 0);
    QTest::mouseClick(threads, Qt::LeftButton, {}, threads->rowRect(row).center());
    EXPECT_EQ(navigations.last(), QStringLiteral("thread:t1"));

    // Leaving the screen ends the subscriptions.
    view->hide();
    // Checked straight after hide(), so unsubscribing may not wait for an event either.
    EXPECT_FALSE(model->isSubscribed());
}

TEST_F(SidebarViewTest, ThreadMenusRenameAndDelete)
{
    auto view = makeView();
    ASSERT_TRUE(pumpUntil(clock, [&] { return loaded(); }));
    // A copy, so the rename below keeps working on this thread even when an answer replaces the
    // model's list. Index 2 is t3, read and not pinned, hence "Pin" and "Mark as unread" in its
    // menu.
    const SidebarThread thread = model->recentThreads()[2];
    std::unique_ptr<QMenu> menu(view->buildThreadMenu(thread, false));
    QStringList items;
    for (QAction *a : menu->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items, (QStringList{QStringLiteral("Rename"), QStringLiteral("Pin"), QStringLiteral("Mark as unread"),
                                  QStringLiteral("-"), QStringLiteral("Delete")}));
    // The second argument alone decides between "Pin" and "Unpin": t1 is not pinned, yet its menu
    // built with true says "Unpin". "Mark as read" does follow the thread, which is unread.
    std::unique_ptr<QMenu> pinnedMenu(view->buildThreadMenu(model->recentThreads()[0], true));
    EXPECT_EQ(pinnedMenu->actions()[1]->text(), QStringLiteral("Unpin"));
    EXPECT_EQ(pinnedMenu->actions()[2]->text(), QStringLiteral("Mark as read"));
    std::unique_ptr<QMenu> pinnedSection(view->buildSectionMenu(false));
    EXPECT_EQ(pinnedSection->actions().size(), 1);

    view->requestRename(thread);
    ASSERT_TRUE(view->renameDialog());
    // The field is found by its object name, so that name is part of the contract between the
    // sheet and its tests.
    auto *field = view->renameDialog()->findChild<QLineEdit *>(QStringLiteral("name"));
    field->setText(QStringLiteral("Landlord, answered"));
    for (QPushButton *b : view->renameDialog()->findChildren<QPushButton *>())
        if (b->text() == QLatin1String("Save"))
            b->click();
    // Waits for the whole round trip: the mutation changes the account, the live query runs again
    // and the model takes the new title.
    ASSERT_TRUE(pumpUntil(clock, [&] { return model->recentThreads()[2].title == QLatin1String("Landlord, answered"); }));

    // Deleting the open thread (its page is current) leaves the page first.
    view->requestDelete(model->recentThreads()[2]);
    ASSERT_TRUE(view->deleteConfirmation());
    for (QAbstractButton *b : view->deleteConfirmation()->buttons())
        if (b->text() == QLatin1String("Delete"))
            b->click();
    // Checked without pumping after the click, so the page is left before the backend has answered
    // the delete. The wait below then sees the count fall from five to four.
    EXPECT_EQ(navigations.last(), QStringLiteral("/assistant"));
    ASSERT_TRUE(pumpUntil(clock, [&] { return model->recentThreads().size() == 4; }));

    // A failed action shows the alert.
    standIn->failing.insert("assistant/mutations:pinThread");
    // Calls the model and not a menu action: the view has to raise the alert for a failure it did
    // not start itself.
    model->pinThread(model->recentThreads()[0]);
    ASSERT_TRUE(pumpUntil(clock, [&] { return view->errorAlert() != nullptr; }));
    EXPECT_EQ(view->errorAlert()->text(), QStringLiteral("Something went wrong"));
}

// The sheet starts with the title; any name that is not blank saves, the
// unchanged title too, so blanks around a title can be cleaned up: the
// rename carries the trimmed name. A blank name saves nothing, neither by
// "Save" nor by Return.
TEST_F(SidebarViewTest, RenameSavesAnyNameThatIsNotBlankTrimmedTheUnchangedTitleToo)
{
    // Edited before the view subscribes, so the first answer already carries the blanks and
    // changed() is not needed.
    standIn->account(QStringLiteral("alice")).threads[2].title = "  Draft reply to the landlord ";
    auto view = makeView();
    ASSERT_TRUE(pumpUntil(clock, [&] { return loaded() && model->recentThreads()[2].title.startsWith(u' '); }));
    // Counts successful renames only, since a failing call is logged with ":failed" after its path
    // and does not compare equal.
    const auto renames = [&] {
        return int(std::count(standIn->calls.begin(), standIn->calls.end(), "assistant/mutations:renameThread"));
    };
    struct Case {
        QString typed;     // empty: the title as the sheet shows it
        bool savable;
        QString sent;      // the title the rename carries
    };
    const QString title = QStringLiteral("  Draft reply to the landlord ");
    // Three names that save and two that are blank. The first case leaves the field alone, so the
    // sheet's own text, "  Draft reply to the landlord ", has to go out as "Draft reply to the
    // landlord".
    const Case cases[] = {
        {QString(), true, QStringLiteral("Draft reply to the landlord")}, // unchanged, blanks around it
        {QStringLiteral("Draft reply to the landlord"), true, QStringLiteral("Draft reply to the landlord")},
        {QStringLiteral(" Moved out \n"), true, QStringLiteral("Moved out")},
        {QStringLiteral("   \n "), false, {}},
        {QStringLiteral("\t"), false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Read anew in each round, because the model's list is replaced after a rename and again
        // when the untidy title is put back.
        const SidebarThread thread = model->recentThreads()[2];
        view->requestRename(thread);
        ASSERT_TRUE(view->renameDialog());
        QDialog *sheet = view->renameDialog();
        auto *field = sheet->findChild<QLineEdit *>(QStringLiteral("name"));
        QPushButton *save = nullptr;
        for (QPushButton *b : sheet->findChildren<QPushButton *>())
            if (b->text() == QLatin1String("Save"))
                save = b;
        ASSERT_TRUE(field && save);
        EXPECT_EQ(field->text(), thread.title) << "the sheet starts with the title as it is";
        // An empty entry stands for not typing at all; a blank name is therefore tested with
        // spaces, a line break or a tab, not with an empty one.
        if (!c.typed.isEmpty())
            field->setText(c.typed);
        EXPECT_EQ(save->isEnabled(), c.savable);
        // The rounds share one call log, so each compares with the count at its own start instead
        // of a fixed number.
        const int before = renames();
        // Return is the way to save in every round; "Save" is clicked in the blank rounds only,
        // where neither may send anything.
        QTest::keyClick(field, Qt::Key_Return);
        if (!c.savable) {
            save->click();
            // An absence can only be checked once earlier calls have been answered; without settle
            // a rename still on its way would go unnoticed.
            settle();
            EXPECT_EQ(renames(), before) << "a blank name is never sent";
            EXPECT_TRUE(sheet->isVisible()) << "and the sheet stays";
            // A refused name leaves the sheet open, so it is closed by hand to let the next round
            // start with a fresh one.
            sheet->reject();
            zelm::test::drainQueued(&clock);
            continue;
        }
        // The count must be exactly one higher, so the wait fails if Return sends the rename twice
        // before the first look at the log.
        ASSERT_TRUE(pumpUntil(clock, [&] { return renames() == before + 1; }));
        const AnyCodable *sent = standIn->lastArgs["assistant/mutations:renameThread"].find("title");
        ASSERT_TRUE(sent && sent->string());
        EXPECT_EQ(*sent->string(), c.sent.toStdString());
        // The pointer may be null or still name a hidden dialog; either counts as closed.
        EXPECT_FALSE(view->renameDialog() && view->renameDialog()->isVisible()) << "a save closes the sheet";
        // The next round starts from the untidy title again.
        standIn->account(QStringLiteral("alice")).threads[2].title = title.toStdString();
        standIn->changed();
        // Without this wait the next round could still read the trimmed title and would no longer
        // test the blanks around it.
        ASSERT_TRUE(pumpUntil(clock, [&] { return model->recentThreads()[2].title == title; }));
        zelm::test::drainQueued(&clock);
    }
}

TEST_F(SidebarViewTest, TheAgentRowOpensTheAssistantsSettings)
{
    auto view = makeView();
    ASSERT_TRUE(pumpUntil(clock, [&] { return loaded(); }));
    QCoreApplication::processEvents();
    SidebarListView *footer = view->footerList();
    int agent = -1;
    // Looked up by id, since the footer also holds the configured modules and the row's position
    // depends on them.
    for (int i = 0; i < int(footer->rows().size()); ++i)
        if (footer->rows()[size_t(i)].id == QLatin1String("nimbet"))
            agent = i;
    ASSERT_GE(agent, 0);
    QTest::mouseClick(footer, Qt::LeftButton, {}, footer->rowRect(agent).center());
    EXPECT_EQ(navigations.last(), QStringLiteral("/assistant/settings"));
}

TEST_F(SidebarViewTest, ReturnEnterAndSpaceOpenTheAccountMenu)
{
    auto view = makeView();
    ASSERT_TRUE(pumpUntil(clock, [&] { return loaded(); }));
    // Counts visible menus only, because a closed menu can still be a child of the view for a
    // while.
    const auto openMenus = [&] {
        int open = 0;
        for (QMenu *menu : view->findChildren<QMenu *>())
            open += menu->isVisible() ? 1 : 0;
        return open;
    };
    // Return is the key on the main block and Enter the one on the number pad; Qt reports them as
    // different keys, so both are tried.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        // Closes the menu left by the previous key. The count of zero below then proves that the
        // single menu found afterwards was opened by this key.
        for (QMenu *menu : view->findChildren<QMenu *>())
            menu->close();
        zelm::test::drainQueued();
        ASSERT_EQ(openMenus(), 0);
        // Focus goes back to the button each time, as the menu of the previous round had taken
        // over the keyboard.
        view->accountButton()->setFocus();
        QTest::keyClick(view->accountButton(), key);
        EXPECT_EQ(openMenus(), 1) << key;
    }
}

TEST_F(SidebarViewTest, FiltersAndAccountMenu)
{
    // The callbacks hold these locals by reference, so they are declared before the view and
    // outlive it.
    QStringList sent;
    SidebarView::Actions actions;
    actions.setUiPref = [&](SidebarUiPref pref, bool value) {
        // Records key and value together, for example "sidebarThreadsShowRead=false", so the
        // checks below cover the name sent as well as the new state.
        sent << uiPrefKey(pref) + QLatin1Char('=') + (value ? QStringLiteral("true") : QStringLiteral("false"));
    };
    bool signedOut = false;
    actions.signOut = [&] { signedOut = true; };
    auto view = makeView(actions);
    ASSERT_TRUE(pumpUntil(clock, [&] { return loaded(); }));
    std::unique_ptr<QMenu> options(view->buildSectionMenu(true));
    // "Read" starts out checked, so one toggle turns the filter off. Both the local preference and
    // the value handed to setUiPref have to change.
    for (QAction *a : options->actions())
        if (a->text() == QLatin1String("Read"))
            a->toggle();
    EXPECT_FALSE(prefs.filterRead());
    EXPECT_EQ(sent, QStringList{QStringLiteral("sidebarThreadsShowRead=false")});
    // Lets queued work from the changed preference run before the filtered list is read.
    QCoreApplication::processEvents();
    // With read threads filtered out, t1 and t5 remain of the seeded five.
    EXPECT_EQ(model->recentsShown().size(), 2u);
    // Moving the Recents to Home has two effects: the section is switched off in the sidebar, and
    // the preference for Home is sent as true.
    for (QAction *a : options->actions())
        if (a->text() == QLatin1String("Show in Home"))
            a->trigger();
    EXPECT_FALSE(prefs.showRecents());
    EXPECT_EQ(sent.last(), QStringLiteral("tasksShowRecentThreadsOnHome=true"));

    std::unique_ptr<QMenu> account(view->buildAccountMenu());
    QStringList items;
    for (QAction *a : account->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // The name and address come from the defaults of StandInAccount, as the seeded account does
    // not set its own.
    EXPECT_EQ(items, (QStringList{QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.com"), QStringLiteral("-"),
                                  QStringLiteral("Profile"), QStringLiteral("Integrations"), QStringLiteral("Teams"),
                                  QStringLiteral("-"), QStringLiteral("Logs"), QStringLiteral("More"), QStringLiteral("-"),
                                  QStringLiteral("Settings"), QStringLiteral("Sign Out")}));
    // Relies on "Sign Out" being the last entry, which the list above has just checked.
    account->actions().last()->trigger();
    EXPECT_TRUE(signedOut);
}

// How many of the image's pixels are drawn in a clear red.
int reddishPixels(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Red has to lead both other channels by more than 60: (220, 50, 40) leads by 170 and
            // counts, a grey (120, 120, 120) leads by 0 and does not. The alpha test leaves out
            // faint edge pixels.
            n += c.alpha() > 64 && c.red() - std::max(c.green(), c.blue()) > 60 ? 1 : 0;
        }
    return n;
}

// How many pixels stand out from the image's top left corner (the ground).
int inkPixels(const QImage &image)
{
    // The corner is taken as background, so the helper suits pictures whose glyph does not reach
    // the top left pixel.
    const QColor ground = image.pixelColor(0, 0);
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Either difference is enough: on a transparent ground a glyph shows by its alpha, on
            // an opaque one by its lightness.
            n += std::abs(c.alpha() - ground.alpha()) > 64 || std::abs(c.lightness() - ground.lightness()) > 40 ? 1 : 0;
        }
    return n;
}

// While the recorder is not idle, a line below the header shows the
// recorder's status, pause or resume, stop, and "More" with "Delete
// recording"; idle, it takes no room.
TEST_F(SidebarViewTest, TheRecordingLineFollowsTheRecorderAndDrivesIt)
{
    auto view = makeView();
    ASSERT_TRUE(pumpUntil(clock, [&] { return loaded(); }));
    zelm::test::FakeRecording recording;
    auto *status = new QWidget;
    status->setObjectName(QStringLiteral("status"));
    // A fixed size gives the line a known height: the 24 of this widget and 20 of padding make the
    // 44 expected below.
    status->setFixedSize(60, 24);
    // The view takes the status widget into its recording line, as the parent check below shows,
    // so the test does not delete it.
    view->setRecording(recording, status);
    QWidget *line = view->recordingLine();
    zelm::test::drainQueued(&clock);
    EXPECT_FALSE(line->isVisible());
    // Kept as the reference for both directions: the rows must move down while recording and
    // return to exactly this position when idle.
    const int navTopIdle = view->navigationList()->y();

    recording.setState(TrayRecorderState::Recording);
    zelm::test::drainQueued(&clock);
    // Visibility changes the layout, and positions are read right after, so the layout is brought
    // up to date first.
    view->layout()->activate();
    ASSERT_TRUE(line->isVisible());
    EXPECT_GT(view->navigationList()->y(), navTopIdle) << "the line sits between the header and the rows";
    EXPECT_EQ(status->parentWidget(), line);
    // In order: status, pause, stop, More; with the line's padding.
    EXPECT_LT(status->x(), view->recordingPauseButton()->x());
    EXPECT_LT(view->recordingPauseButton()->x(), view->recordingStopButton()->x());
    EXPECT_LT(view->recordingStopButton()->x(), view->recordingMoreButton()->x());
    EXPECT_EQ(status->x(), 14);
    EXPECT_EQ(line->height(), 24 + 20);
    EXPECT_EQ(view->recordingPauseButton()->toolTip(), QStringLiteral("Pause recording"));
    EXPECT_EQ(view->recordingPauseButton()->accessibleName(), QStringLiteral("Pause recording"));
    EXPECT_EQ(view->recordingStopButton()->toolTip(), QStringLiteral("Stop and save recording"));
    EXPECT_EQ(view->recordingMoreButton()->accessibleName(), QStringLiteral("More"));
    // Stop is drawn in the danger colour, pause is not.
    EXPECT_GT(reddishPixels(view->recordingStopButton()->grab().toImage()), 5);
    EXPECT_EQ(reddishPixels(view->recordingPauseButton()->grab().toImage()), 0);
    EXPECT_GT(inkPixels(view->recordingPauseButton()->grab().toImage()), 5);

    zelm::test::saveWidgetShot(*view, QStringLiteral("sidebar-recording"), QStringLiteral(ZELM_SIDEBAR_SHOTS_DIR));
    // Clicks the two buttons in turn; the log has to show one call for each, in the same order.
    view->recordingPauseButton()->click();
    view->recordingStopButton()->click();
    EXPECT_EQ(recording.calls, (QStringList{QStringLiteral("togglePause"), QStringLiteral("stopAndUpload")}));

    // Paused is not idle, so the line stays, and the same button now offers to resume. The tool
    // tip is read without pumping, so it changes within setState.
    recording.setState(TrayRecorderState::Paused);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(view->recordingPauseButton()->toolTip(), QStringLiteral("Resume recording"));
    recording.setState(TrayRecorderState::Recording);
    EXPECT_EQ(view->recordingPauseButton()->toolTip(), QStringLiteral("Pause recording"));

    std::unique_ptr<QMenu> more(view->buildRecordingMenu());
    // An ASSERT, because the next lines use entry 0 and would read past the end of an empty menu.
    ASSERT_EQ(more->actions().size(), 1);
    EXPECT_EQ(more->actions()[0]->text(), QStringLiteral("Delete recording"));
    // The recorder is told to cancel within the trigger itself, so a dialog in between would make
    // the next check fail.
    more->actions()[0]->trigger();
    EXPECT_EQ(recording.calls.last(), QStringLiteral("cancel")) << "no confirmation first";

    recording.setState(TrayRecorderState::Idle);
    zelm::test::drainQueued(&clock);
    view->layout()->activate();
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(view->navigationList()->y(), navTopIdle) << "idle takes no room";
}

// The rename sheet: a 16 pt semibold title, the line under it, and a close
// button that cancels as "Cancel" does.
TEST_F(SidebarViewTest, TheRenameSheetExplainsItselfAndItsCloseButtonCancels)
{
    auto view = makeView();
    ASSERT_TRUE(pumpUntil(clock, [&] { return loaded(); }));
    view->requestRename(model->recentThreads()[1]);
    ASSERT_TRUE(view->renameDialog());
    QDialog &sheet = *view->renameDialog();
    // Gives the sheet its final size, on which the positions and the picture below depend.
    sheet.adjustSize();
    auto *title = sheet.findChild<QLabel *>(QStringLiteral("title"));
    auto *subtitle = sheet.findChild<QLabel *>(QStringLiteral("subtitle"));
    auto *close = sheet.findChild<QAbstractButton *>(QStringLiteral("close"));
    auto *field = sheet.findChild<QLineEdit *>(QStringLiteral("name"));
    ASSERT_TRUE(title && subtitle && close && field);
    EXPECT_EQ(title->text(), QStringLiteral("Rename thread"));
    EXPECT_EQ(title->font().pixelSize(), 16);
    EXPECT_EQ(title->font().weight(), QFont::DemiBold);
    EXPECT_EQ(subtitle->text(), QStringLiteral("Enter a new name for this conversation."));
    EXPECT_EQ(subtitle->font().pixelSize(), 12);
    // The view's colour scheme has not been changed in this test, so the light value is the
    // expected one.
    EXPECT_EQ(subtitle->palette().color(QPalette::WindowText),
              SemanticColors::secondaryForeground().resolve(ColorScheme::light));
    // Title over its line, the close button at the top right, the field below.
    const auto at = [&](QWidget *w) { return w->mapTo(&sheet, QPoint(0, 0)); };
    EXPECT_LT(at(title).y(), at(subtitle).y());
    EXPECT_GT(at(close).x(), at(subtitle).x() + subtitle->width());
    EXPECT_LT(at(close).y(), at(subtitle).y() + subtitle->height());
    // At least 16 pixels have to lie between the lower edge of the subtitle and the field.
    EXPECT_GE(at(field).y(), at(subtitle).y() + subtitle->height() + 16);
    // The title is drawn larger than its line, the close glyph is drawn.
    const QImage shot = sheet.grab().toImage();
    // Measures how tall the text is drawn: the number of pixel rows with at least one pixel that
    // differs from the label's bottom right corner by more than 60 in lightness. A 16 pixel font
    // fills more rows than a 12 pixel one, whatever the font family.
    const auto inkRows = [&](QWidget *label) {
        const QRect r(at(label), label->size());
        const QColor ground = shot.pixelColor(r.right(), r.bottom());
        int rows = 0;
        // QRect::bottom() and right() name the last pixel inside the rectangle, hence the
        // comparison with <= in both loops.
        for (int y = r.top(); y <= r.bottom(); ++y) {
            bool ink = false;
            // Stops at the first pixel that counts, as one is enough for the row.
            for (int x = r.left(); x <= r.right() && !ink; ++x) {
                const QColor c = shot.pixelColor(x, y);
                ink = std::abs(c.lightness() - ground.lightness()) > 60;
            }
            rows += ink ? 1 : 0;
        }
        return rows;
    };
    EXPECT_GT(inkRows(title), inkRows(subtitle));
    EXPECT_GT(inkRows(subtitle), 5);
    EXPECT_GT(inkPixels(close->grab().toImage()), 4);

    QTest::mouseClick(close, Qt::LeftButton);
    zelm::test::drainQueued(&clock);
    EXPECT_FALSE(view->renameDialog() && view->renameDialog()->isVisible());
    // Gives a rename that was sent by mistake the time to arrive before the log is checked for
    // zero.
    settle();
    EXPECT_EQ(std::count(standIn->calls.begin(), standIn->calls.end(), "assistant/mutations:renameThread"), 0)
        << "closing sends nothing";
}

// Assistive technology sees the painted rows: each thread a list item with
// its title and selected state, and on it a "More" button that opens the
// thread's menu; a press on the row opens the thread.
TEST_F(SidebarViewTest, PaintedThreadRowsAreAccessibleWithTheirMoreButton)
{
    auto view = makeView();
    ASSERT_TRUE(pumpUntil(clock, [&] { return loaded(); }));
    zelm::test::drainQueued(&clock);
    SidebarListView *recents = view->recentsList();
    // Qt owns the interfaces it returns here, so none of them is deleted by the test.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(recents);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    QStringList names;
    QAccessibleInterface *selected = nullptr;
    QAccessibleInterface *trip = nullptr;
    // Walks the children in painted order and checks both directions: the child names the list as
    // its parent, and the list finds the child under the same index.
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface *row = list->child(i);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->parent(), list);
        EXPECT_EQ(list->indexOfChild(row), i);
        names << row->text(QAccessible::Name);
        // Keeps the last selected row; the checks below expect it to be t3, which path names as
        // the open thread.
        if (row->state().selected)
            selected = row;
        if (row->text(QAccessible::Name) == QLatin1String("Trip to Lisbon"))
            trip = row;
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("Recents"), QStringLiteral("Quarterly planning notes"),
                                  QStringLiteral("Trip to Lisbon"), QStringLiteral("Draft reply to the landlord"),
                                  QStringLiteral("Recipe ideas for the weekend")}));
    // The section header is a child as well, so the first thread is child 1.
    EXPECT_EQ(list->child(0)->role(), QAccessible::Heading);
    ASSERT_NE(selected, nullptr) << "the open thread";
    EXPECT_EQ(selected->text(QAccessible::Name), QStringLiteral("Draft reply to the landlord"));
    ASSERT_NE(trip, nullptr);
    EXPECT_EQ(trip->role(), QAccessible::ListItem);
    EXPECT_TRUE(trip->state().selectable);
    EXPECT_FALSE(trip->state().selected);
    // Child 1 is t1, which is unread; the state that sighted users see in the row is put into the
    // description.
    EXPECT_EQ(list->child(1)->text(QAccessible::Description), QStringLiteral("Unread"));
    // Accessible rectangles are in screen coordinates, so the list's own rectangle is mapped to
    // the screen before the two are compared.
    const QRect tripRect = trip->rect();
    EXPECT_TRUE(QRect(recents->mapToGlobal(QPoint(0, 0)), recents->size()).contains(tripRect));

    // The "More" button, there without the pointer over the row.
    ASSERT_EQ(trip->childCount(), 1);
    QAccessibleInterface *more = trip->child(0);
    EXPECT_EQ(more->text(QAccessible::Name), QStringLiteral("More"));
    EXPECT_EQ(more->role(), QAccessible::ButtonMenu);
    EXPECT_EQ(more->parent(), trip);
    EXPECT_TRUE(tripRect.contains(more->rect()));
    ASSERT_NE(more->actionInterface(), nullptr);
    more->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QMenu *menu = nullptr;
    // Filters by visibility, because menus that were closed earlier can still be found under the
    // same name.
    for (QMenu *m : view->findChildren<QMenu *>(QStringLiteral("threadMenu")))
        if (m->isVisible())
            menu = m;
    ASSERT_NE(menu, nullptr) << "the thread's menu opened";
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Rename"));
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Pin")) << "the recents row's menu";
    // Closed before going on, so that the search for the pinned row's menu cannot find this one.
    menu->close();

    // A press opens the thread; the pinned section's row says "Unpin".
    ASSERT_NE(trip->actionInterface(), nullptr);
    trip->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // t2 is the second thread in the account. Opening its menu before must not have opened the
    // thread in place of this press.
    EXPECT_EQ(navigations.last(), QStringLiteral("thread:t2"));
    // The same thread, now in the Pinned section: a separate list with its own interfaces, whose
    // menu is built for a pinned row.
    QAccessibleInterface *pinnedList = QAccessible::queryAccessibleInterface(view->threadList());
    QAccessibleInterface *pinnedTrip = nullptr;
    for (int i = 0; i < pinnedList->childCount(); ++i)
        if (pinnedList->child(i)->text(QAccessible::Name) == QLatin1String("Trip to Lisbon"))
            pinnedTrip = pinnedList->child(i);
    ASSERT_NE(pinnedTrip, nullptr);
    // Uses the show-menu action where the Recents used a press, so both ways to open the menu are
    // covered.
    pinnedTrip->child(0)->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    // Reset first; otherwise the menu found earlier would satisfy the check even if no new one
    // opened.
    menu = nullptr;
    for (QMenu *m : view->findChildren<QMenu *>(QStringLiteral("threadMenu")))
        if (m->isVisible())
            menu = m;
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Unpin"));
    menu->close();

    // New rows: the interfaces follow (nothing stale answers).
    standIn->account(QStringLiteral("alice")).threads[1].title = "Lisbon, booked";
    standIn->changed();
    // Asks the list for its children again in each round and does not reuse trip or selected,
    // since new rows may have replaced those interfaces.
    ASSERT_TRUE(pumpUntil(clock, [&] {
        for (int i = 0; i < list->childCount(); ++i)
            if (list->child(i)->text(QAccessible::Name) == QLatin1String("Lisbon, booked"))
                return true;
        return false;
    }));
}

TEST_F(SidebarViewTest, SplitViewCollapses)
{
    // The sidebar is built without makeView, because here the split view shows and hides it. Both
    // widgets are handed to the split view and are not deleted by the test.
    auto *sidebar = new SidebarView(*model, {});
    auto *content = new QWidget;
    SidebarSplitView split(sidebar, content);
    split.resize(900, 600);
    split.show();
    EXPECT_TRUE(sidebar->isVisible());
    EXPECT_GE(sidebar->width(), SidebarView::minimumWidth);
    EXPECT_LE(sidebar->width(), SidebarView::maximumWidth);
    int requests = 0;
    // Counts the signal to show that the button only asks: after the click the request count is 1,
    // and it is the test that then calls setCollapsed(false).
    QObject::connect(&split, &SidebarSplitView::showSidebarRequested, [&] { ++requests; });
    split.setCollapsed(true);
    EXPECT_FALSE(sidebar->isVisible());
    // Collapsing hides the sidebar, so the model unsubscribes as it does when the view itself is
    // hidden, and subscribes again on expanding.
    EXPECT_FALSE(model->isSubscribed());
    ASSERT_TRUE(split.showSidebarButton()->isVisible());
    split.showSidebarButton()->click();
    EXPECT_EQ(requests, 1);
    split.setCollapsed(false);
    EXPECT_TRUE(model->isSubscribed());
}

TEST_F(SidebarViewTest, TheSpaceBelowTheThreadsMovesTheWindow)
{
    auto view = makeView();
    ASSERT_TRUE(pumpUntil([&] { return loaded(); }));
    QWidget *area = view->windowDragArea();
    ASSERT_NE(area, nullptr);
    // Taller than the 760 of makeView, so that the few seeded threads leave an empty part big
    // enough to grab.
    view->resize(SidebarView::idealWidth, 1200); // room below the rows
    zelm::test::drainQueued(&clock);             // laid out
    SidebarListView &recents = *view->recentsList();
    // Below the last row, to the bottom of the list.
    const QPoint listBottom = recents.mapTo(view.get(), QPoint(0, recents.height()));
    EXPECT_GE(area->mapTo(view.get(), QPoint(0, 0)).y(), listBottom.y());
    // The drag below goes 12 pixels down from the centre; with more than 40 in height that point
    // is still inside the area.
    ASSERT_GT(area->height(), 40) << "fills the empty part of the list";

    const QString pathBefore = path;
    const int navigationsBefore = int(navigations.size());
    const QPoint windowBefore = view->pos();
    // The centre of the area, used for both the click and the drag.
    const QPoint inside(area->width() / 2, area->height() / 2);
    // The global position is worked out at the time of sending. On the release after the drag the
    // window has already moved by (30, 12), so the event lies further along on the screen, and the
    // window must not follow it a second time.
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, area->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(area, &event);
    };
    // A click without moving selects nothing and leaves the window.
    send(QEvent::MouseButtonPress, inside, Qt::LeftButton);
    // On a release the button has already left the set of held buttons, hence NoButton here.
    send(QEvent::MouseButtonRelease, inside, Qt::NoButton);
    EXPECT_EQ(view->pos(), windowBefore);
    EXPECT_EQ(int(navigations.size()), navigationsBefore);
    EXPECT_EQ(path, pathBefore);

    // A drag moves the window with the pointer.
    send(QEvent::MouseButtonPress, inside, Qt::LeftButton);
    send(QEvent::MouseMove, inside + QPoint(30, 12), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, inside + QPoint(30, 12), Qt::NoButton);
    // The window moves by exactly the pointer's distance, and the drag does not count as a click:
    // the list of navigations keeps its length.
    EXPECT_EQ(view->pos(), windowBefore + QPoint(30, 12));
    EXPECT_EQ(int(navigations.size()), navigationsBefore);
}

void sendMouse(QWidget &widget, QEvent::Type type, QPoint at)
{
    // Follows Qt's rules for the two button fields: a press names the left button and holds it, a
    // release names it but holds nothing, and a move without a button is a plain hover.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

// A hover change eases out over 0.1 s and a press over 0.07 s, on the
// sidebar's own clock: the rows and the icon buttons. With reduce motion
// the look changes at once and a press keeps the size.
TEST_F(SidebarViewTest, HoverAndPressEaseOutUnlessMotionIsReduced)
{
    auto view = makeView();
    ASSERT_TRUE(pumpUntil(clock, [&] { return loaded(); }));
    zelm::test::drainQueued(&clock);
    SidebarListView &recents = *view->recentsList();
    // The full hover look, used as the end point of the animation. The press expectation further
    // down is built from the same flags with the third one set too.
    const QColor hovered = SidebarButtonLook::rowInteractionColor({false, true, false, false, true}, ColorScheme::light);
    // With a fully transparent hover colour the comparisons below would say nothing.
    ASSERT_GT(hovered.alpha(), 0);
    // Row 0 is the header, so this is "Trip to Lisbon"; it is not the open thread and starts
    // without the selected look.
    const int row = 2;
    ASSERT_FALSE(recents.rows()[row].selected);

    sendMouse(recents, QEvent::MouseMove, recents.rowRect(row).center());
    EXPECT_EQ(recents.drawnLook(row).background.alpha(), 0) << "starts from rest";
    // Half of the 100 ms. A linear fade would stand at about half the alpha here, so a value above
    // half shows the easing.
    clock.advance(50ms);
    const int halfway = recents.drawnLook(row).background.alpha();
    EXPECT_GT(halfway, hovered.alpha() / 2) << "eases out: most of the way at half the time";
    EXPECT_LT(halfway, hovered.alpha());
    // Completes the 100 ms, after which the colour must match exactly and not just closely.
    clock.advance(50ms);
    EXPECT_EQ(recents.drawnLook(row).background, hovered);

    sendMouse(recents, QEvent::MouseButtonPress, recents.rowRect(row).center());
    EXPECT_DOUBLE_EQ(recents.drawnLook(row).scale, 1);
    // Half of the 70 ms: the row is shrinking but has not reached the final scale of 0.985.
    clock.advance(35ms);
    EXPECT_LT(recents.drawnLook(row).scale, 1);
    EXPECT_GT(recents.drawnLook(row).scale, 0.985);
    // The press is complete at 70 ms, and the scale rests at 0.985.
    clock.advance(35ms);
    EXPECT_DOUBLE_EQ(recents.drawnLook(row).scale, 0.985);
    // Moving on to another row: the old one fades while the new one comes.
    sendMouse(recents, QEvent::MouseButtonRelease, recents.rowRect(row).center());
    sendMouse(recents, QEvent::MouseMove, recents.rowRect(row + 1).center());
    // 20 ms into the change neither fade has finished, so both rows must show some background.
    clock.advance(20ms);
    EXPECT_GT(recents.drawnLook(row).background.alpha(), 0);
    EXPECT_GT(recents.drawnLook(row + 1).background.alpha(), 0);
    // 120 ms in all, more than either duration, so the row left behind is back at full size
    // without a background.
    clock.advance(100ms);
    EXPECT_EQ(recents.drawnLook(row).background.alpha(), 0);
    EXPECT_DOUBLE_EQ(recents.drawnLook(row).scale, 1);

    // An icon button eases the same way.
    SidebarIconButton &bell = *view->notificationsButton();
    // The button reacts to entering and leaving, not to moves within it, so an enter event is sent
    // to it directly.
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), bell.mapToGlobal(QPointF(4, 4)));
    QCoreApplication::sendEvent(&bell, &enter);
    const qreal hoverOpacity = SidebarButtonLook::compactInteractionOpacity({false, true, false, false, true});
    EXPECT_EQ(bell.drawnLook().background.alpha(), 0);
    clock.advance(100ms);
    // A colour stores its alpha in limited steps, so it is compared with a small tolerance.
    EXPECT_NEAR(bell.drawnLook().background.alphaF(), hoverOpacity, 0.01);

    // Reduce motion: at once, and no shrink.
    view->setAccessibility({true, false, false});
    EXPECT_TRUE(recents.accessibility().reduceMotion);
    EXPECT_TRUE(bell.accessibility().reduceMotion);
    sendMouse(recents, QEvent::MouseMove, recents.rowRect(row).center());
    // The clock is not advanced from here on, so a look that still waited for an animation would
    // fail these checks.
    EXPECT_EQ(recents.drawnLook(row).background, hovered);
    EXPECT_EQ(recents.drawnLook(row + 1).background.alpha(), 0);
    sendMouse(recents, QEvent::MouseButtonPress, recents.rowRect(row).center());
    // The press still shows, but by colour alone: the scale stays at 1 while the button is down.
    EXPECT_DOUBLE_EQ(recents.drawnLook(row).scale, 1);
    EXPECT_EQ(recents.drawnLook(row).background,
              SidebarButtonLook::rowInteractionColor({false, true, true, false, true}, ColorScheme::light));
    // Released outside the list, so the press ends without counting as a click on a row.
    sendMouse(recents, QEvent::MouseButtonRelease, QPoint(-10, -10));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&bell, &leave);
    EXPECT_EQ(bell.drawnLook().background.alpha(), 0);
}

// The keyboard reaches a section's controls: Tab into the Recents stops on
// "Recents options" (Return opens the menu with "Mark all as read", the
// filters and "Show in Home"), Down on "New chat" (Return asks for the
// composer), Down again on the first thread. The controls show while the
// keyboard is on them; assistive technology finds them on the header.
TEST_F(SidebarViewTest, TheKeyboardReachesTheSectionOptionsAndNewChat)
{
    QStringList composer;
    SidebarView::Actions actions;
    // Records which view the composer is asked for, so the test can tell both the target and the
    // number of requests.
    actions.openComposerOverlay = [&](const QString &view) { composer << view; };
    auto view = makeView(actions);
    view->activateWindow();
    // Keyboard focus needs an active window; without one the key presses below would prove
    // nothing, so the test stops here.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    ASSERT_TRUE(pumpUntil(clock, [&] { return loaded(); }));
    zelm::test::drainQueued(&clock);
    const auto openMenu = [&](const QString &name) -> QMenu * {
        for (QMenu *menu : view->findChildren<QMenu *>(name))
            if (menu->isVisible())
                return menu;
        return nullptr;
    };
    const auto titles = [](QMenu &menu) {
        QStringList out;
        for (QAction *a : menu.actions())
            if (!a->isSeparator())
                out << a->text();
        return out;
    };

    SidebarListView &recents = *view->recentsList();
    // The header has to be row 0, since the control positions and the focus checks below use that
    // index.
    ASSERT_EQ(recents.rows()[0].kind, SidebarRow::Kind::sectionHeader);
    // The rectangle of the first control on row 0, moved from the list's coordinates to the
    // view's, because the picture is taken of the whole view.
    const QRect options(recents.mapTo(view.get(), recents.headerControlRect(0, 0).topLeft()),
                        recents.headerControlRect(0, 0).size());
    // The share of the control's area that is not close to the sidebar's background: near 0 when
    // nothing is drawn there, and higher once the glyph or a focus look appears.
    const auto controlInk = [&] {
        const QImage shot = view->grab().toImage();
        return 1 - zelm::test::shareNear(zelm::test::shotRegion(shot, options),
                                         SemanticColors::sidebarBackground().resolve(ColorScheme::light), 3);
    };
    EXPECT_LT(controlInk(), 0.02) << "hidden without the pointer or the keyboard";

    // Uses the Tab reason on purpose, as the focus is expected on the first control and not on a
    // thread.
    recents.setFocus(Qt::TabFocusReason);
    EXPECT_EQ(recents.focusedRow(), 0);
    EXPECT_EQ(recents.focusedControl(), 0);
    EXPECT_GT(controlInk(), 0.1) << "shown while the keyboard is on it";
    zelm::test::saveWidgetShot(*view, QStringLiteral("sidebar-section-options-focused"),
                               QStringLiteral(ZELM_SIDEBAR_SHOTS_DIR));
    QTest::keyClick(&recents, Qt::Key_Return);
    QMenu *menu = openMenu(QStringLiteral("recentsOptions"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(titles(*menu), (QStringList{QStringLiteral("Mark all as read"), QStringLiteral("Unread"),
                                          QStringLiteral("Read"), QStringLiteral("Threads from tasks"),
                                          QStringLiteral("Threads from recordings"), QStringLiteral("Show in Home")}));
    menu->close();
    // Puts the keyboard back on the list after the menu, again entering as Tab does, so the next
    // Down starts from the options control.
    recents.setFocus(Qt::TabFocusReason);

    QTest::keyClick(&recents, Qt::Key_Down);
    EXPECT_EQ(recents.focusedControl(), 1);
    // Space works on a control as Return does; here it has to request the composer once, with
    // "threads".
    QTest::keyClick(&recents, Qt::Key_Space);
    EXPECT_EQ(composer, QStringList{QStringLiteral("threads")});
    QTest::keyClick(&recents, Qt::Key_Down);
    // Row 1 is the first thread, and a control index of -1 means that the focus is on the row
    // itself.
    EXPECT_EQ(recents.focusedRow(), 1);
    EXPECT_EQ(recents.focusedControl(), -1);
    // Going back up lands on "New chat", the last control of the header, and not on the first one.
    QTest::keyClick(&recents, Qt::Key_Up);
    EXPECT_EQ(recents.focusedControl(), 1);

    // The Pinned section has its options only.
    SidebarListView &pinned = *view->threadList();
    pinned.setFocus(Qt::TabFocusReason);
    EXPECT_EQ(pinned.focusedControl(), 0);
    QTest::keyClick(&pinned, Qt::Key_Return);
    menu = openMenu(QStringLiteral("pinnedOptions"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(titles(*menu), QStringList{QStringLiteral("Show in Home")});
    menu->close();
    // With a single control in this header, one Down is enough to leave it.
    QTest::keyClick(&pinned, Qt::Key_Down);
    EXPECT_EQ(pinned.focusedControl(), -1) << "then the pinned rows";

    // The header's controls, for assistive technology.
    QAccessibleInterface *header = QAccessible::queryAccessibleInterface(&recents)->child(0);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->role(), QAccessible::Heading);
    // The same two controls the keyboard visits, in the same order, although neither the pointer
    // nor the focus is on the header of this list now.
    ASSERT_EQ(header->childCount(), 2);
    EXPECT_EQ(header->child(0)->text(QAccessible::Name), QStringLiteral("Recents options"));
    EXPECT_EQ(header->child(0)->role(), QAccessible::ButtonMenu);
    EXPECT_EQ(header->child(1)->text(QAccessible::Name), QStringLiteral("New chat"));
    EXPECT_EQ(header->child(1)->role(), QAccessible::Button);
    EXPECT_EQ(header->child(1)->parent(), header);
    EXPECT_TRUE(QRect(recents.mapToGlobal(QPoint()), recents.size()).contains(header->child(0)->rect()));
    header->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The request made with Space above was the first, so this press makes it two.
    EXPECT_EQ(composer.size(), 2);
    // Opens the same named menu as Return did, so both ways lead to one set of entries.
    header->child(0)->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    ASSERT_NE(openMenu(QStringLiteral("recentsOptions")), nullptr);
    openMenu(QStringLiteral("recentsOptions"))->close();
}

// With the desktop's button shapes, the sidebar's buttons show a thin
// divider outline at rest: rows, icon buttons and the account button.
TEST_F(SidebarViewTest, ButtonShapesOutlineTheButtonsAtRest)
{
    auto view = makeView();
    ASSERT_TRUE(pumpUntil(clock, [&] { return loaded(); }));
    zelm::test::drainQueued(&clock);
    SidebarListView &nav = *view->navigationList();
    // Found by title because "Search" and "New" come before the configured items.
    int tasks = -1;
    for (int i = 0; i < int(nav.rows().size()); ++i)
        if (nav.rows()[std::size_t(i)].title == QLatin1String("Tasks"))
            tasks = i;
    ASSERT_GE(tasks, 0);
    // Where each button's top edge is, in the sidebar's picture.
    const auto area = [&](QWidget *widget, QRect rect) {
        return QRect(widget->mapTo(view.get(), rect.topLeft()), rect.size());
    };
    // Measured once and used for all four pictures below, which works because neither the scheme
    // nor the outline is expected to move a button.
    const std::vector<std::pair<const char *, QRect>> buttons = {
        {"row", area(&nav, nav.rowRect(tasks))},
        {"notifications", area(view->notificationsButton(), view->notificationsButton()->rect())},
        {"account", area(view->accountButton(), view->accountButton()->rect())},
    };
    // The share of a top edge's middle half drawn in the divider colour.
    const auto outlined = [](const QImage &shot, const QRect &button, ColorScheme scheme) {
        // A strip one pixel high that leaves out a quarter at each end, where rounded corners bend
        // away from the edge: for a button 200 wide it covers x from 50 up to 150.
        const QImage edge = zelm::test::shotRegion(
            shot, QRect(button.left() + button.width() / 4, button.top(), button.width() / 2, 1));
        return zelm::test::shareNear(edge, SemanticColors::divider().resolve(scheme), 8);
    };
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QString name = scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
        view->setColorScheme(scheme);
        // Back to the default settings, because the first round leaves button shapes switched on.
        view->setAccessibility({});
        const QImage plain = zelm::test::saveWidgetShot(*view, QStringLiteral("sidebar-plain-") + name,
                                                        QStringLiteral(ZELM_SIDEBAR_SHOTS_DIR));
        // The third flag is the one for button shapes; the other two stay off.
        view->setAccessibility({false, false, true});
        EXPECT_TRUE(view->accountButtonShowsOutline());
        const QImage shapes = zelm::test::saveWidgetShot(*view, QStringLiteral("sidebar-button-shapes-") + name,
                                                         QStringLiteral(ZELM_SIDEBAR_SHOTS_DIR));
        for (const auto &[what, button] : buttons) {
            SCOPED_TRACE(std::string(what) + " " + name.toStdString());
            // The thresholds are far apart, so a few blended pixels do not matter, while an
            // outline drawn at rest without the setting, or missing with it, does.
            EXPECT_LT(outlined(plain, button, scheme), 0.2);
            EXPECT_GT(outlined(shapes, button, scheme), 0.8);
        }
    }
}

TEST_F(SidebarViewTest, Shots)
{
    auto view = makeView();
    ASSERT_TRUE(pumpUntil(clock, [&] { return loaded(); }));
    // Each picture in the scheme's own tone: a part left in the other
    // scheme's colours shows.
    const auto inTone = [](const QImage &shot, ColorScheme scheme, const char *what) {
        const QColor tone = zelm::test::mainColor(shot);
        EXPECT_TRUE(zelm::test::toneFits(tone, scheme == ColorScheme::dark)) << what << " " << tone.name().toStdString();
    };
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        view->setColorScheme(scheme);
        SidebarListView *threads = view->recentsList();
        // The pointer over a recent thread shows its menu button. The first
        // move into a window only enters it: the second one hovers the row.
        QTest::mouseMove(threads, threads->rowRect(2).center() - QPoint(4, 0));
        QTest::mouseMove(threads, threads->rowRect(2).center());
        // The hover has eased in.
        clock.advance(SidebarButtonMotion::hoverDuration);
        const QImage shot = zelm::test::saveWidgetShot(
            *view, scheme == ColorScheme::dark ? QStringLiteral("sidebar-dark") : QStringLiteral("sidebar-light"),
            QStringLiteral(ZELM_SIDEBAR_SHOTS_DIR));
        // Stops the round when no picture was made, as the checks below read its pixels.
        ASSERT_FALSE(shot.isNull());
        inTone(shot, scheme, "sidebar");
        // The hovered row's menu button is drawn; the row above, neither
        // hovered nor selected, has none.
        const auto buttonArea = [&](int row) {
            const QRect button = threads->menuButtonRect(2);
            const QRect area(threads->mapTo(view.get(), QPoint(button.left(), threads->rowRect(row).top())),
                             QSize(button.width(), threads->rowRect(row).height()));
            const QImage region = zelm::test::shotRegion(shot, area);
            return 1 - zelm::test::shareNear(region, zelm::test::mainColor(region), 2);
        };
        EXPECT_GT(buttonArea(2), 0.05) << "no menu button on the hovered row";
        EXPECT_LT(buttonArea(1), 0.01) << "a menu button on a row the pointer is not over";
        BetaPopoverCard &card = *view->betaCard();
        // The card is grabbed on its own, outside the sidebar's picture, so it first gets the size
        // its content asks for.
        card.adjustSize();
        inTone(zelm::test::saveWidgetShot(card, scheme == ColorScheme::dark ? QStringLiteral("beta-card-dark")
                                                                            : QStringLiteral("beta-card-light"),
                                          QStringLiteral(ZELM_SIDEBAR_SHOTS_DIR)),
               scheme, "beta card");
        // Opened within the loop, so that each scheme gets a sheet made after the colours changed.
        view->requestRename(model->recentThreads()[1]);
        ASSERT_TRUE(view->renameDialog());
        QDialog &sheet = *view->renameDialog();
        sheet.adjustSize();
        // The sheet keeps a fixed width of 420 even after adjustSize.
        EXPECT_EQ(sheet.width(), 420);
        inTone(zelm::test::saveWidgetShot(sheet, scheme == ColorScheme::dark ? QStringLiteral("rename-sheet-dark")
                                                                             : QStringLiteral("rename-sheet-light"),
                                          QStringLiteral(ZELM_SIDEBAR_SHOTS_DIR)),
               scheme, "rename sheet");
        // Closes the sheet so that the next round opens a new one and its hover is not blocked by
        // a dialog.
        sheet.reject();
    }
}

} // namespace
} // namespace zelm::sidebar::test
