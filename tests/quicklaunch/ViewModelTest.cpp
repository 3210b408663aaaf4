// The launcher's keyboard model over the real data source: the selection
// moves to the first result when the query changes, follows its result when
// rows arrive later, wraps with the arrow keys, and Return runs the row.
#include "DataSourceFixture.h"

#include "quicklaunch/model/QuickLaunchViewModel.h"

namespace zelm::quicklaunch::test {
namespace {

using Type = QuickLaunchResultKind::Type;
using Confirm = QuickLaunchViewModel::Confirm;

// Selection indexes count the leading rows first and the results after them, so selected - leading
// is the place in the old id list. For {4, 3, {a, b}, {x, y, b}}, 4 - 3 = 1 names "b"; it is now
// at 2, which gives 3 + 2 = 5. When the id is gone the index stays, clamped to the last row: 5
// with two new results becomes 3 + 2 - 1 = 4. With no results it falls back to the last leading
// row, but not below 0.
TEST(ViewModelTableTest, ReconciledSelection)
{
    struct Case {
        int selected;
        int leading;
        QStringList oldIds;
        QStringList newIds;
        int expected;
    };
    const std::vector<Case> cases = {
        {1, 3, {"a", "b"}, {"x"}, 1},             // on a leading row: stays
        {4, 3, {"a", "b"}, {"x", "y", "b"}, 5},   // same result, moved
        {4, 3, {"a", "b"}, {}, 2},                // no results: last leading row
        {0, 0, {"a"}, {}, 0},                     // no leading rows either
        {5, 3, {"a", "b", "c"}, {"x", "y"}, 4},   // gone: same place, clamped
        {3, 3, {"a", "b"}, {"x", "y", "z"}, 3},
        {9, 3, {"a"}, {"x", "y"}, 4},             // beyond the old list: clamped
        {1, 1, {"chat", "task"}, {"hit", "chat", "task"}, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QuickLaunchViewModel::reconciledSelectionIndex(c.selected, c.leading, c.oldIds, c.newIds), c.expected)
            << c.selected << "/" << c.leading << " " << c.oldIds.join(',').toStdString() << " -> "
            << c.newIds.join(',').toStdString();
}

// A row gets the header when it is a session and the row before it is not, so a page between
// sessions starts a second run. An index past the end gives false.
TEST(ViewModelTableTest, SessionHeaderAboveEachRunOfHits)
{
    // Sets nothing but the kind, which is enough for the header decision.
    auto row = [](Type t) {
        QuickLaunchResult r;
        r.kind = QuickLaunchResultKind::plain(t);
        return r;
    };
    const std::vector<QuickLaunchResult> rows = {row(Type::Session), row(Type::Session), row(Type::Page),
                                                 row(Type::Session), row(Type::NewChat)};
    const std::vector<bool> expected = {true, false, false, true, false};
    for (int i = 0; i < int(rows.size()); ++i)
        EXPECT_EQ(QuickLaunchViewModel::isFirstSessionResult(rows, i), expected[i]) << i;
    EXPECT_FALSE(QuickLaunchViewModel::isFirstSessionResult(rows, 7));
}

// Builds a model over the base fixture's data source and records what it reports. The callbacks
// read the flags below at the time of each call, so a test can flip synced, connected or recording
// after the model exists.
class ViewModelTest : public DataSourceFixture {
protected:
    void SetUp() override
    {
        DataSourceFixture::SetUp();
        // The answers go in before startAndSettle(), and the model is built after it. The pinned
        // thread shows up later as the row "thread-t1".
        answers["commandMenu/config:getCommandMenuConfig"] = json(actionsMenu);
        answers["assistant/queries:listPinnedThreads"] = json(R"([{"_id":"t1","title":"P"}])");
        startAndSettle();
        model = makeModel();
    }

    // The model borrows the data source as a raw pointer and its callbacks capture this fixture,
    // so it must not outlive either. Models made by one test share the recorders: chosen,
    // commands, signIns and closes add up over all of them.
    std::unique_ptr<QuickLaunchViewModel> makeModel(std::vector<QuickLaunchPastedImage> images = {})
    {
        QuickLaunchViewModel::Dependencies deps;
        deps.dataSource = source.get();
        deps.isSynced = [this] { return synced; };
        deps.isConnected = [this] { return connected; };
        deps.recordingActive = [this] { return recording; };
        deps.showMicrophoneOnboarding = [this] { return microphonePrompt; };
        deps.partialRecordingIds = [this] { return partials; };
        deps.onSelectResult = [this](const QuickLaunchResult &r, const QString &query,
                                     const std::vector<QuickLaunchPastedImage> &images,
                                     const std::vector<QuickLaunchDroppedFile> &) {
            // Recorded as id|query|number of images, so a new chat with an empty query and one
            // picture reads "new-chat||1".
            chosen << r.id + QLatin1Char('|') + query + QLatin1Char('|') + QString::number(images.size());
        };
        deps.onRecordingCommand = [this](int command) { commands << command; };
        deps.onSignIn = [this] { ++signIns; };
        deps.close = [this] { ++closes; };
        return std::make_unique<QuickLaunchViewModel>(std::move(deps), std::move(images),
                                                      std::vector<QuickLaunchDroppedFile>{});
    }

    bool synced = true;
    bool connected = true;
    bool recording = false;
    bool microphonePrompt = false;
    QStringList partials;
    QStringList chosen;
    QList<int> commands;
    int signIns = 0;
    int closes = 0;
    // Declared last and therefore destroyed first, while the flags its callbacks read still exist.
    std::unique_ptr<QuickLaunchViewModel> model;
};

// An active recording and one interrupted recording put four rows, 0 to 3, above the results, so
// the first result is at 4.
TEST_F(ViewModelTest, QueryChangeMovesTheSelectionToTheFirstResultFirst)
{
    recording = true;
    partials = {QStringLiteral("r1")};
    model->setSelectedIndex(0);
    int seenAtSearch = -1;
    // Keeps the selection as it was at the first change signal; -1 means none has come yet. The
    // selection has to be on the first result before the source announces the new query, not just
    // once setQuery() has returned.
    QObject::connect(source.get(), &QuickLaunchDataSource::changed, [&] {
        if (seenAtSearch < 0)
            seenAtSearch = model->selectedIndex();
    });
    model->setQuery(QStringLiteral("s"));
    EXPECT_EQ(seenAtSearch, 4);
    EXPECT_EQ(model->selectedIndex(), 4);
    // Up from the first result reaches the last interrupted recording, then the delete command.
    model->moveSelection(-1);
    EXPECT_EQ(model->selectedIndex(), 3);
    model->moveSelection(-1);
    EXPECT_EQ(model->selectedIndex(), 2);
    // The row index of a command is also the number handed to the handler, so Return on row 2
    // reports command 2.
    EXPECT_EQ(model->confirmSelection(), Confirm::RecordingCommand);
    EXPECT_EQ(commands, QList<int>{2});
}

// There are no leading rows here, so an index is directly a place in results(). The session hit
// goes in above "theme", and the selection must go from 2 to 3 to stay on the same result.
TEST_F(ViewModelTest, SelectionFollowsItsResultWhenHitsArriveAbove)
{
    model->setQuery(QStringLiteral("theme"));
    const QStringList before = ids(model->results());
    ASSERT_EQ(before, (QStringList{"new-chat", "action-new-task", "theme"}));
    model->setSelectedIndex(2);
    // The hits are put in place before the clock is moved on by hand, so the delayed session
    // search finds them when it runs.
    sessionHits = {{"s1", QStringLiteral("Theme ideas"), "chat", "now", false, {}, {}}};
    clock.advance(180ms);
    ASSERT_TRUE(pumpUntil(clock, [this] { return source->sessionSearch().hits().has_value(); }));
    EXPECT_EQ(ids(model->results()), (QStringList{"new-chat", "action-new-task", "session-s1", "theme"}));
    EXPECT_EQ(model->selectedIndex(), 3);
}

TEST_F(ViewModelTest, ArrowsWrapAndReturnRunsTheRow)
{
    // Three results and no leading rows: Up from 0 wraps to 2, Down from 2 wraps to 0, and one
    // more Down reaches "action-new-task".
    model->setQuery(QStringLiteral("theme"));
    ASSERT_EQ(model->results().size(), 3u);
    EXPECT_EQ(model->selectedIndex(), 0);
    model->moveSelection(-1);
    EXPECT_EQ(model->selectedIndex(), 2);
    model->moveSelection(+1);
    EXPECT_EQ(model->selectedIndex(), 0);
    model->moveSelection(+1);
    EXPECT_EQ(model->confirmSelection(), Confirm::Selected);
    EXPECT_EQ(chosen, QStringList{QStringLiteral("action-new-task|theme|0")});
    EXPECT_EQ(closes, 1);
}

// Confirming these rows counts as a selection like any other, but the close callback must not run.
TEST_F(ViewModelTest, RecordingAndCaptureRowsKeepThePanelOpen)
{
    for (const char *query : {"record", "capture screen"}) {
        model->setQuery(QString::fromLatin1(query));
        model->setSelectedIndex(2);
        // Reset in each round, so a close in the first query cannot hide in the second.
        closes = 0;
        EXPECT_EQ(model->confirmSelection(), Confirm::Selected) << query;
        EXPECT_EQ(closes, 0) << query;
    }
}

TEST_F(ViewModelTest, ReturnOnRetryReloadsAndSelectsTheLastLeadingAction)
{
    // Makes the pinned query fail and asks for it again, which brings up the retry row. The thread
    // loaded earlier stays in the list above it.
    failing.insert("assistant/queries:listPinnedThreads");
    source->retryPinnedItems();
    ASSERT_TRUE(pumpUntil(clock, [this] { return source->pinnedSectionPresentation() == PinnedSectionPresentation::Failed; }));
    const auto rows = model->results();
    ASSERT_EQ(ids(rows), (QStringList{"new-chat", "shot", "action-new-task", "thread-t1", "retry-pinned-items", "theme"}));
    model->setSelectedIndex(4);
    // Cleared before Return, so the reload that the retry starts is no longer told to fail.
    failing.clear();
    EXPECT_EQ(model->confirmSelection(), Confirm::RetriedPinned);
    // Row 2 is "action-new-task", the last action above the pinned thread. The empty chosen list
    // shows that the model handles the retry itself without passing it on as a chosen result.
    EXPECT_EQ(model->selectedIndex(), 2);
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_EQ(closes, 0);
}

// The arrows wrap between 0 and 3. A changed query puts the selection at 4, right after the four
// leading rows just as when signed in, and Return there asks for sign-in instead of choosing a
// result.
TEST_F(ViewModelTest, SignedOutMovesOnlyBetweenCommandsAndSignIn)
{
    synced = false;
    recording = true;
    partials = {QStringLiteral("r1")};
    EXPECT_EQ(model->placeholder(), QStringLiteral("Sign in to access your assistant."));
    model->setSelectedIndex(3);
    model->moveSelection(+1);
    EXPECT_EQ(model->selectedIndex(), 0);
    model->moveSelection(-1);
    EXPECT_EQ(model->selectedIndex(), 3);
    model->setQuery(QStringLiteral("x"));
    EXPECT_EQ(model->selectedIndex(), 4);
    EXPECT_EQ(model->confirmSelection(), Confirm::SignIn);
    EXPECT_EQ(signIns, 1);
}

// A line break in the query turns on composer mode: the result list is empty, the arrows leave the
// selection alone, and Return sends the whole text as a new chat.
TEST_F(ViewModelTest, ComposerModeAndCreationShortcuts)
{
    model->setQuery(QStringLiteral("line one\nline two"));
    EXPECT_TRUE(model->isComposerMode());
    EXPECT_TRUE(model->results().empty());
    const int before = model->selectedIndex();
    model->moveSelection(+1);
    EXPECT_EQ(model->selectedIndex(), before);
    EXPECT_EQ(model->confirmSelection(), Confirm::SubmitComposer);
    EXPECT_EQ(chosen, QStringList{QStringLiteral("new-chat|line one\nline two|0")});

    chosen.clear();
    // A second model that starts with a picture attached. It writes to the same recorders, hence
    // the clear() before it.
    auto withImage = makeModel({{QUuid::createUuid(), QImage(4, 4, QImage::Format_RGB32)}});
    EXPECT_EQ(withImage->placeholder(), QStringLiteral("Add a message..."));
    // With a picture attached a new task is refused and a new chat is accepted. The single entry
    // in chosen also shows that the refused call reported nothing.
    EXPECT_FALSE(withImage->selectCreationResult(Type::NewTask));
    EXPECT_TRUE(withImage->selectCreationResult(Type::NewChat));
    EXPECT_EQ(chosen, QStringList{QStringLiteral("new-chat||1")});
    // Escape clears the attachments first, then closes.
    closes = 0;
    withImage->escape();
    EXPECT_FALSE(withImage->hasAttachments());
    EXPECT_EQ(closes, 0);
    withImage->escape();
    EXPECT_EQ(closes, 1);

    // The first model sees this at its next call, because it asks through the callback instead of
    // keeping a copy.
    connected = false;
    EXPECT_FALSE(model->selectCreationResult(Type::NewChat));
}

// The rows fix which state wins. Offline comes before the microphone prompt, but an active
// recording without a prompt keeps Search even when offline. The prompt comes before recovery, and
// recovery needs an id that is still among the partial recordings: "gone" is not, so the mode is
// Search.
TEST_F(ViewModelTest, Modes)
{
    struct Case {
        bool connected;
        bool recording;
        bool prompt;
        std::optional<QString> recovery;
        QuickLaunchViewModel::Mode mode;
    };
    using M = QuickLaunchViewModel::Mode;
    partials = {QStringLiteral("r1")};
    const std::vector<Case> cases = {
        {false, false, true, std::nullopt, M::Offline},
        {false, true, false, std::nullopt, M::Search},
        {true, false, true, QStringLiteral("r1"), M::MicrophonePermission},
        {true, false, false, QStringLiteral("r1"), M::Recovery},
        {true, false, false, QStringLiteral("gone"), M::Search},
    };
    for (const Case &c : cases) {
        connected = c.connected;
        recording = c.recording;
        microphonePrompt = c.prompt;
        // Set in each round, also to nullopt, so the id from one case does not carry over into the
        // next on the shared model.
        model->setSelectedRecordingId(c.recovery);
        EXPECT_EQ(model->mode(), c.mode);
    }
}

} // namespace
} // namespace zelm::quicklaunch::test
