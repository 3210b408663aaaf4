/*
 * Pins down what each onboarding step says, which controls it offers and how the sidebar marks
 * progress. The first tests call plain functions with tables of cases; the later ones build the
 * page or the sidebar straight from an Inputs value, with no permission model behind them, and
 * read the widgets back. Most page tests get that value from inputsFor, change a field and hand it
 * over again with setInputs, since their own copy has no effect on the widget until then.
 * Callbacks only count calls or hold on to a completion, and time moves only when a test advances
 * the virtual scheduler.
 */
#include "permissions/onboarding/OnboardingPainting.h"
#include "permissions/onboarding/OnboardingStepText.h"
#include "permissions/onboarding/PermissionsOnboardingContent.h"

#include "VirtualScheduler.h"
#include "design/ZelmSpinner.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace zelm::permissions {
namespace {

using platform::PermissionStatus;
using C = PermissionCapability;

// Keeps the order of allPermissionCapabilities. The tests rely on it: a position here is the
// step's index, and the number shown to people is one higher.
const std::vector<C> allSteps(allPermissionCapabilities.begin(), allPermissionCapabilities.end());

TEST(OnboardingSidebarRules, NavigationTitlesAndIcons)
{
    // Matched to the steps by position alone, so the table needs one entry for every capability,
    // in the same order.
    const std::pair<const char *, const char *> expected[] = {
        {"Keyboard shortcuts", "keyboard"}, {"Notifications", "bell"},         {"Microphone", "mic-01"},
        {"Speech recognition", "audio-wave-01"}, {"System audio", "volume-up"}, {"Screen capture", "monitor"},
        {"Messages access", "message-circle"},   {"Contacts", "address-book"},
    };
    for (std::size_t i = 0; i < allSteps.size(); ++i) {
        EXPECT_EQ(navigationTitle(allSteps[i]), QLatin1String(expected[i].first));
        EXPECT_EQ(capabilityIcon(allSteps[i]).rawValueString(), QLatin1String(expected[i].second));
    }
}

TEST(OnboardingSidebarRules, RowStateMarkAndAccessibilityLabel)
{
    // Each case describes the microphone row. A null mark means that the row carries no icon, and
    // word is the ending expected in the accessibility label.
    struct Case {
        std::optional<PermissionStatus> status; // none: no entry
        bool skipped;
        StepRowState state;
        const char *mark;
        const char *word;
    };
    const Case cases[] = {
        {PermissionStatus::granted, false, StepRowState::granted, "tick-02", "enabled"},
        // Skipped and later granted: the tick wins.
        {PermissionStatus::granted, true, StepRowState::granted, "tick-02", "enabled"},
        {PermissionStatus::denied, true, StepRowState::skipped, "minus", "skipped"},
        {PermissionStatus::unknown, true, StepRowState::skipped, "minus", "skipped"},
        {PermissionStatus::denied, false, StepRowState::open, nullptr, "not set up"},
        {std::nullopt, false, StepRowState::open, nullptr, "not set up"},
    };
    for (const Case &c : cases) {
        // With no status the map stays empty, which must read the same as a denied step that was
        // not skipped: open and "not set up".
        StatusMap statuses;
        if (c.status)
            statuses.insert(C::microphone, *c.status);
        std::set<C> skipped;
        if (c.skipped)
            skipped.insert(C::microphone);
        const StepRowState state = stepRowState(C::microphone, statuses, skipped);
        EXPECT_EQ(state, c.state);
        const auto mark = stepRowMark(state);
        // A missing mark on either side becomes an empty string, so the two can be compared
        // without unwrapping the optional.
        EXPECT_EQ(mark ? mark->rawValueString() : QString(), c.mark ? QString::fromLatin1(c.mark) : QString());
        // The index counts from zero, so 2 is spoken as "step 3". Microphone appears twice because
        // its navigation title and its capability title are the same word.
        EXPECT_EQ(progressAccessibilityLabel(allSteps, 2, statuses, skipped),
                  QStringLiteral("Microphone, step 3, Microphone, ") + QLatin1String(c.word));
    }
    // Here the two titles differ, which shows their places in the label: navigation title, step
    // number, capability title, then state.
    EXPECT_EQ(progressAccessibilityLabel(allSteps, 0, {}, {}),
              QStringLiteral("Keyboard shortcuts, step 1, Accessibility, not set up"));
    // Eight steps have indexes 0 to 7, so 8 is the first one out of range and yields an empty
    // label.
    EXPECT_EQ(progressAccessibilityLabel(allSteps, 8, {}, {}), QString());
}

// Without a name, the tile and its accessibility label share one text. With a name, the tile shows
// only the name, while the label still says whose it is.
TEST(OnboardingSidebarRules, IdentityTileTexts)
{
    EXPECT_EQ(identityTileName(std::nullopt), QStringLiteral("Your Nimbet"));
    EXPECT_EQ(identityTileAccessibilityLabel(std::nullopt), QStringLiteral("Your Nimbet"));
    EXPECT_EQ(identityTileName(QStringLiteral("Nim")), QStringLiteral("Nim"));
    EXPECT_EQ(identityTileAccessibilityLabel(QStringLiteral("Nim")), QStringLiteral("Your Nimbet, Nim"));
}

// The order of precedence is a pending request, then a needed restart, then the status. Being the
// last step matters in the granted case, where "Continue" becomes "Finish setup".
TEST(OnboardingStepRules, StatusDecisionTable)
{
    using Icon = StepStatusPresentation::Icon;
    struct Case {
        C step;
        PermissionStatus status;
        bool waiting;
        bool restart;
        bool last;
        const char *title;
        Icon icon;
        const char *primary;
    };
    // The first two rows overlap on purpose: row one is granted, waiting and due for a restart and
    // still shows waiting, while row two is denied and due for a restart and shows the restart.
    const Case cases[] = {
        // Waiting wins over everything.
        {C::screenRecording, PermissionStatus::granted, true, true, false, "Waiting for this computer", Icon::progress,
         "Waiting\u2026"},
        {C::screenRecording, PermissionStatus::denied, false, true, false, "Restart Zelm to finish", Icon::restart,
         "Restart Zelm"},
        {C::microphone, PermissionStatus::granted, false, false, false, "Microphone is enabled", Icon::granted,
         "Continue"},
        {C::contacts, PermissionStatus::granted, false, false, true, "Contacts is enabled", Icon::granted,
         "Finish setup"},
        {C::notifications, PermissionStatus::denied, false, false, false, "Notifications is off", Icon::denied,
         "Set up"},
        // No settings pane turns global shortcuts on: the desktop gives the keys or not.
        {C::accessibility, PermissionStatus::denied, false, false, false, "Shortcuts work inside Zelm only",
         Icon::denied, "Set up"},
        {C::notifications, PermissionStatus::unknown, false, false, false, "Set up Notifications", Icon::unknown,
         "Allow notifications"},
        {C::fullDiskAccess, PermissionStatus::unknown, false, false, false, "Set up Full Disk Access", Icon::unknown,
         "Set up"},
    };
    for (const Case &c : cases) {
        const auto shown = stepStatusPresentation(c.step, c.status, c.waiting, c.restart, c.last);
        EXPECT_EQ(shown.statusTitle, QString::fromUtf8(c.title));
        EXPECT_EQ(shown.icon, c.icon);
        EXPECT_EQ(shown.primaryActionTitle, QString::fromUtf8(c.primary));
        // People read these: no macOS words.
        EXPECT_FALSE(shown.statusDetail.contains(QLatin1String("macOS")));
        EXPECT_FALSE(shown.statusDetail.contains(QLatin1String("System Settings")));
    }
}

// The fields down to restart feed inputsFor; the rest are read only by ControlsFollowTheInputs, so
// other tests fill them with blanks. Rows are initialised by position, and swapping two
// neighbouring bools would still compile.
struct PageCase {
    const char *name;
    C step;
    std::optional<PermissionStatus> status;
    std::optional<C> inFlight;
    bool restart;
    // Expected.
    const char *statusTitle;
    const char *primary;
    bool cardIsButton;
    bool backEnabled;
    bool skipShown;
    // Covers both the skip and the primary button, which are expected to be enabled or disabled
    // together.
    bool buttonsEnabled;
};

PermissionsOnboardingContent::Inputs inputsFor(const PageCase &c)
{
    PermissionsOnboardingContent::Inputs inputs;
    inputs.capability = c.step;
    // Only the case's own step gets a status; the others have no entry. Without one the map stays
    // empty, and the "no entry" case expects the page to treat that as unknown.
    if (c.status)
        inputs.statuses.insert(c.step, *c.status);
    inputs.requestInFlight = c.inFlight;
    inputs.needsRestart = c.restart;
    inputs.shortcutDisplay = QStringLiteral("Ctrl+Space");
    inputs.capabilities = allSteps;
    return inputs;
}

// A request for another step still blocks this page: with contacts pending, microphone keeps its
// own title and "Set up", but Back, Skip and the primary button are disabled.
TEST(OnboardingStepPage, ControlsFollowTheInputs)
{
    const PageCase cases[] = {
        {"pending here", C::microphone, PermissionStatus::unknown, C::microphone, false, "Waiting for this computer",
         "Waiting\u2026", false, false, true, false},
        {"pending elsewhere", C::microphone, PermissionStatus::denied, C::contacts, false, "Microphone is off",
         "Set up", false, false, true, false},
        {"needs relaunch", C::screenRecording, PermissionStatus::denied, std::nullopt, true, "Restart Zelm to finish",
         "Restart Zelm", true, true, true, true},
        {"granted mid-way", C::microphone, PermissionStatus::granted, std::nullopt, false, "Microphone is enabled",
         "Continue", false, true, false, true},
        {"granted last", C::contacts, PermissionStatus::granted, std::nullopt, false, "Contacts is enabled",
         "Finish setup", false, true, false, true},
        {"no entry", C::notifications, std::nullopt, std::nullopt, false, "Set up Notifications",
         "Allow notifications", true, true, true, true},
        {"first step", C::accessibility, PermissionStatus::denied, std::nullopt, false, "Shortcuts work inside Zelm only",
         "Set up", true, false, true, true},
    };
    VirtualScheduler scheduler;
    for (const PageCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at zero for each case. It is declared before the page because the page's callback
        // refers to it.
        int primary = 0;
        PermissionsOnboardingContent page(inputsFor(c), {{}, {}, [&] { ++primary; }}, {}, scheduler);
        // isVisible() is true only when the parents are shown too, so the visibility checks below
        // would all read false without this.
        page.show();
        EXPECT_EQ(page.statusTitle()->text(), QString::fromUtf8(c.statusTitle));
        EXPECT_EQ(page.primaryButton()->text(), QString::fromUtf8(c.primary));
        EXPECT_EQ(page.cardIsButton(), c.cardIsButton);
        EXPECT_EQ(page.backButton()->isEnabled(), c.backEnabled);
        EXPECT_EQ(page.skipButton()->isVisible(), c.skipShown);
        // Checked even where the button is hidden: a granted step doesn't show Skip, yet the
        // button stays enabled.
        EXPECT_EQ(page.skipButton()->isEnabled(), c.buttonsEnabled);
        EXPECT_EQ(page.primaryButton()->isEnabled(), c.buttonsEnabled);
        // An empty optional equals no capability, so the spinner is expected only when the pending
        // request belongs to the step on display.
        EXPECT_EQ(page.progressIndicator()->isVisible(), c.inFlight == c.step);
        // A click anywhere on the card does what the primary button does,
        // only while the card is a button.
        QTest::mouseClick(page.statusCard(), Qt::LeftButton, {}, page.statusCard()->rect().center());
        EXPECT_EQ(primary, c.cardIsButton ? 1 : 0);
    }
}

TEST(OnboardingStepPage, MissingStepCountsAsFirstAndHeadingSaysWhichStep)
{
    VirtualScheduler scheduler;
    auto inputs = inputsFor({"", C::microphone, {}, {}, false, "", "", false, false, false, false});
    // The current step, microphone, is left out of this list, so the page has to find a position
    // for a step it doesn't contain.
    inputs.capabilities = {C::notifications, C::contacts};
    PermissionsOnboardingContent page(inputs, {}, {}, scheduler);
    EXPECT_EQ(page.stepIndex(), 0);
    EXPECT_FALSE(page.backButton()->isEnabled());
    EXPECT_EQ(page.heading()->accessibleDescription(), QStringLiteral("Step 1 of 2"));
    // Index 0 serves only as a position for Back and "Step 1 of 2". The first row must not look
    // selected, as it stands for notifications.
    for (QWidget *row : page.sidebar()->rows())
        EXPECT_FALSE(row->property("selected").toBool());
}

TEST(OnboardingStepPage, ShortcutRowOnlyOnGrantedAccessibilityAndKeyCapNeverCut)
{
    VirtualScheduler scheduler;
    auto inputs = inputsFor({"", C::accessibility, PermissionStatus::granted, {}, false, "", "", false, false, false,
                             false});
    // A long chord, so that a key cap of fixed width would fail the comparison with the text's
    // advance below.
    inputs.shortcutDisplay = QStringLiteral("Ctrl+Alt+Shift+Super+Space");
    PermissionsOnboardingContent page(inputs, {}, {}, scheduler);
    page.show();
    EXPECT_TRUE(page.shortcutRow()->isVisible());
    EXPECT_EQ(page.shortcutTitle()->text(), QStringLiteral("Try your shortcut"));
    EXPECT_GE(page.keyCap()->width(), page.keyCap()->fontMetrics().horizontalAdvance(inputs.shortcutDisplay));
    inputs.didTryShortcut = true;
    page.setInputs(inputs);
    EXPECT_EQ(page.shortcutTitle()->text(), QStringLiteral("You're all set"));
    EXPECT_EQ(page.shortcutSubtitle()->text(), QStringLiteral("Search Zelm opened. Use it from anywhere."));
    // didTryShortcut is still true here, so the lost grant alone has to hide the row.
    inputs.statuses[C::accessibility] = PermissionStatus::denied;
    page.setInputs(inputs);
    EXPECT_FALSE(page.shortcutRow()->isVisible());
    // No shortcut to try: no row with an empty key.
    inputs.statuses[C::accessibility] = PermissionStatus::granted;
    // The grant was restored just above, which leaves the empty shortcut as the only reason for
    // the row to be hidden.
    inputs.shortcutDisplay.clear();
    page.setInputs(inputs);
    EXPECT_FALSE(page.shortcutRow()->isVisible());
}

TEST(OnboardingStepPage, AnnouncesStatusChangesButNotTheFirstAppearance)
{
    VirtualScheduler scheduler;
    auto inputs = inputsFor({"", C::microphone, PermissionStatus::unknown, {}, false, "", "", false, false, false,
                             false});
    PermissionsOnboardingContent page(inputs, {}, {}, scheduler);
    // Connected once the page exists, so it records what setInputs causes. Passing equal inputs
    // again must announce nothing.
    QSignalSpy announced(&page, &PermissionsOnboardingContent::statusAnnounced);
    page.setInputs(inputs);
    EXPECT_EQ(announced.count(), 0);
    // The new step has no status entry and so counts as unknown. The status title changes from
    // "Set up Microphone" to "Set up Speech Recognition", and that is what gets announced.
    inputs.capability = C::speechRecognition;
    page.setInputs(inputs);
    // Must hold before the next line, which reads the first recorded signal.
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.at(0).at(0).toString(), QStringLiteral("Set up Speech Recognition"));
    // The step fades in over virtual time.
    EXPECT_LT(page.stepOpacity(), 1.0);
    // Until this call no virtual time has passed, so the fade cannot have finished; 200
    // milliseconds must be enough to complete it.
    scheduler.advance(std::chrono::milliseconds(200));
    EXPECT_DOUBLE_EQ(page.stepOpacity(), 1.0);
}

TEST(OnboardingStepPage, ReturnActivatesThePrimaryButtonUnlessARequestIsPending)
{
    VirtualScheduler scheduler;
    int primary = 0;
    auto inputs = inputsFor({"", C::microphone, PermissionStatus::denied, {}, false, "", "", false, false, false,
                             false});
    PermissionsOnboardingContent page(inputs, {{}, {}, [&] { ++primary; }}, {}, scheduler);
    // The key goes to the page itself, not to the button, so the page has to pass Return on to the
    // primary action.
    QTest::keyClick(&page, Qt::Key_Return);
    EXPECT_EQ(primary, 1);
    inputs.requestInFlight = C::microphone;
    page.setInputs(inputs);
    QTest::keyClick(&page, Qt::Key_Return);
    // Still 1 from the first key press: the second one arrived with a request in flight and must
    // not start another.
    EXPECT_EQ(primary, 1);
}

// The onboarding view renders again on every status and defaults change;
// the same steps keep their rows, a changed step rebuilds them.
TEST(OnboardingSidebar, TheSameStepsKeepTheirRowsAChangedStepRebuildsThem)
{
    // This loader drops the completion and never answers, which is enough because no artwork
    // address is set in this test.
    OnboardingProgressSidebar sidebar([](const QUrl &, QObject *, std::function<void(std::optional<QImage>)>) {});
    OnboardingProgressSidebar::Inputs inputs;
    inputs.capabilities = allSteps;
    sidebar.setInputs(inputs);
    const auto rows = [&] { return sidebar.rows(); };
    const QList<QWidget *> before = rows();
    ASSERT_EQ(before.size(), qsizetype(allSteps.size()));
    sidebar.setInputs(inputs);
    // The lists hold pointers, so equality means the very same widgets were kept, not rows that
    // merely look alike.
    EXPECT_EQ(rows(), before);

    inputs.capability = allSteps.back();
    sidebar.setInputs(inputs);
    // Read afresh after the change, because the pointers in the earlier list may belong to rows
    // that no longer exist.
    const QList<QWidget *> after = rows();
    ASSERT_EQ(after.size(), qsizetype(allSteps.size()));
    EXPECT_TRUE(after.last()->property("selected").toBool());
}

TEST(OnboardingSidebar, AvatarChoiceAndLongNames)
{
    QList<QUrl> loads;
    std::function<void(std::optional<QImage>)> pending;
    // Records every address asked for and keeps the latest completion, so the test decides when a
    // load ends and with what result. Both variables are declared first because the loader refers
    // to them.
    OnboardingProgressSidebar sidebar([&](const QUrl &url, QObject *, std::function<void(std::optional<QImage>)> done) {
        loads.append(url);
        pending = std::move(done);
    });
    OnboardingProgressSidebar::Inputs inputs;
    inputs.capabilities = allSteps;
    sidebar.setInputs(inputs);
    EXPECT_EQ(sidebar.avatarShown(), OnboardingProgressSidebar::AvatarShown::fallback);
    EXPECT_EQ(sidebar.nameLabel()->text(), QStringLiteral("Your Nimbet"));
    EXPECT_EQ(sidebar.nameLabel()->toolTip(), QStringLiteral("Your Nimbet"));

    QImage cached(8, 8, QImage::Format_ARGB32);
    cached.fill(Qt::red);
    inputs.cachedAvatar = cached;
    sidebar.setInputs(inputs);
    EXPECT_EQ(sidebar.avatarShown(), OnboardingProgressSidebar::AvatarShown::cachedAvatar);

    // Artwork and cached avatar: the fallback while loading, never the cached one.
    inputs.artworkURL = QUrl(QStringLiteral("https://cdn.test/a.png"));
    sidebar.setInputs(inputs);
    EXPECT_EQ(loads.size(), 1);
    EXPECT_EQ(sidebar.avatarShown(), OnboardingProgressSidebar::AvatarShown::fallback);
    // An empty result stands for a failed load. The cached avatar is still in the inputs, yet the
    // fallback has to stay.
    pending(std::nullopt);
    EXPECT_EQ(sidebar.avatarShown(), OnboardingProgressSidebar::AvatarShown::fallback);

    // A different address starts a second load and replaces the stored completion, so the next
    // call to it answers for this address.
    inputs.artworkURL = QUrl(QStringLiteral("https://cdn.test/b.png"));
    sidebar.setInputs(inputs);
    ASSERT_EQ(loads.size(), 2);
    // The same red image now arrives as loaded artwork. avatarShown() must report where the
    // picture came from, which its pixels couldn't tell.
    pending(cached);
    EXPECT_EQ(sidebar.avatarShown(), OnboardingProgressSidebar::AvatarShown::artwork);
    // The same address again loads nothing.
    sidebar.setInputs(inputs);
    EXPECT_EQ(loads.size(), 2);

    inputs.agentName = QStringLiteral("A very long agent name that cannot possibly fit in the tile");
    // Fixes the column at its real width, so that the long name has a limit to be cut to.
    sidebar.resize(OnboardingProgressSidebar::columnWidth, 600);
    sidebar.show();
    EXPECT_TRUE(sidebar.nameLabel()->shownText().isEmpty() == false);
    sidebar.setInputs(inputs);
    // The ellipsis shows that only the visible text was shortened; the tooltip and the accessible
    // name below must keep the whole name.
    EXPECT_TRUE(sidebar.nameLabel()->shownText().endsWith(QChar(0x2026)));
    EXPECT_EQ(sidebar.nameLabel()->toolTip(), *inputs.agentName);
    EXPECT_EQ(sidebar.identityTile()->accessibleName(), QStringLiteral("Your Nimbet, ") + *inputs.agentName);
}

} // namespace
} // namespace zelm::permissions
