// The tab's data model, navigation tracking, reload strategy and navigation
// callbacks, over a tab without a web view (the factory hook gives none) in
// virtual time.
#include "TabTestSupport.h"

#include "core/Logger.h"
#include "webview/tab/NavigationError.h"
#include "webview/tab/TabNavigationPolicy.h"
#include "webview/watchdog/BlankScreenWatchdog.h"

#include <gtest/gtest.h>

namespace zelm::webview {
namespace {

using namespace std::chrono_literals;
using Kind = WebViewTab::ReloadStrategy::Kind;

// Plays short scripts of navigation events and compares both ids after every step, so that a wrong
// state in the middle of a script is caught even when a later step would hide it.
TEST(DesktopDocumentNavigationStateTest, FollowsTheRequestedNavigation)
{
    // One event with what must hold right after it. An empty id means that no navigation is
    // requested or provisional. Only began and completed give an answer; rows for the other two
    // say true to match the default in the loop.
    struct Step {
        const char *op; // r=requested b=began c=completed i=invalidate
        NavigationID id;
        bool answer;
        std::optional<NavigationID> requested, provisional;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    // In the second script request 5 makes the state wait for 5: the start of 6 is answered false
    // and changes nothing, the start of 5 moves the id from requested to provisional, and its
    // completion clears it. In the fifth, request 2 comes while 1 is provisional, so completing 1
    // is refused and both ids stay.
    const std::vector<Case> cases = {
        {"begin without request", {{"b", 1, true, {}, 1}, {"c", 1, true, {}, {}}}},
        {"other start rejected while requested",
         {{"r", 5, true, 5, {}}, {"b", 6, false, 5, {}}, {"b", 5, true, {}, 5}, {"c", 5, true, {}, {}}}},
        {"commit of another navigation", {{"b", 1, true, {}, 1}, {"c", 2, false, {}, 1}}},
        {"completion of the requested before its start", {{"r", 3, true, 3, {}}, {"c", 3, true, {}, {}}}},
        {"request pending hides the provisional",
         {{"b", 1, true, {}, 1}, {"r", 2, true, 2, 1}, {"c", 1, false, 2, 1}}},
        {"invalidate clears both", {{"b", 1, true, {}, 1}, {"r", 2, true, 2, 1}, {"i", 0, true, {}, {}}}},
    };
    for (const auto &c : cases) {
        DesktopDocumentNavigationState state;
        for (const auto &s : c.steps) {
            // Stays true for requested and invalidate, which leave nothing to compare.
            bool answer = true;
            switch (s.op[0]) {
            case 'r': state.requested(s.id); break;
            case 'b': answer = state.began(s.id); break;
            case 'c': answer = state.completed(s.id); break;
            case 'i': state.invalidate(); break;
            }
            EXPECT_EQ(answer, s.answer) << c.name << " " << s.op << s.id;
            EXPECT_EQ(state.requestedID, s.requested) << c.name << " " << s.op << s.id;
            EXPECT_EQ(state.provisionalID, s.provisional) << c.name << " " << s.op << s.id;
        }
    }
}

// Checks the choice as a plain function of three inputs: the current URL, the last requested one
// and whether a document is live. No tab is needed.
TEST(ReloadStrategyTest, ChoosesHowToReload)
{
    const QUrl plain(QStringLiteral("https://app.example/messages?isWebView=true"));
    const QUrl withFragment(QStringLiteral("https://app.example/messages?isWebView=true#t=1"));
    const QUrl last(QStringLiteral("https://app.example/home"));
    struct Case {
        const char *name;
        std::optional<QUrl> current, last;
        bool live;
        WebViewTab::ReloadStrategy expected;
    };
    // Going to a URL with a fragment from the same live document can be a mere jump within it,
    // with no reload. So "#t=1" is taken off the URL and carried apart as "t=1" in the last row,
    // while the same URL before a commit is kept whole. The last requested URL counts when there
    // is no current one; with both given, the current one wins.
    const std::vector<Case> cases = {
        {"nothing at all", {}, {}, true, {Kind::plainReload, {}, {}}},
        {"no URL, something requested", {}, last, false, {Kind::recoverLastRequested, last, {}}},
        {"no fragment", plain, last, true, {Kind::replaceCurrent, plain, {}}},
        {"fragment before commit", withFragment, {}, false, {Kind::replaceCurrent, withFragment, {}}},
        {"fragment on a live document", withFragment, {}, true,
         {Kind::replaceCurrentStrippingFragment, plain, QStringLiteral("t=1")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WebViewTab::reloadStrategy(c.current, c.last, c.live), c.expected) << c.name;
}

class TabModelTest : public test::TabFixture {};

// Without an argument the tab takes the shell from the messaging state at its construction; an
// explicit false wins over that state.
TEST_F(TabModelTest, DesktopShellArgumentOrInterfaceStateOfThatMoment)
{
    messaging = true;
    WebViewTab implicit(QStringLiteral("desktop"), QStringLiteral("/messages"), std::nullopt, scheduler, origin);
    WebViewTab plain(QStringLiteral("home"), QStringLiteral("/"), false, scheduler, origin);
    // Switched off before the checks, so a tab that asked for the state anew at each call would
    // fail.
    messaging = false;
    EXPECT_TRUE(implicit.usesDesktopShell());
    EXPECT_FALSE(plain.usesDesktopShell());
    EXPECT_EQ(implicit.webView(), nullptr);
    EXPECT_EQ(implicit.desktopDocumentGeneration(), 0);
}

// Setting the path the tab already has must neither signal nor count as a navigation for the
// upload side; a new path does both, once.
TEST_F(TabModelTest, PathChangeCallsRecordingNavigationOnce)
{
    WebViewTab tab(QStringLiteral("home"), QStringLiteral("/messages"), false, scheduler, origin);
    int changed = 0;
    QObject::connect(&tab, &WebViewTab::pathChanged, [&] { ++changed; });
    tab.setPath(QStringLiteral("/messages"));
    EXPECT_EQ(uploadNavigations, 0);
    EXPECT_EQ(changed, 0);
    tab.setPath(QStringLiteral("/assistant/1"));
    EXPECT_EQ(uploadNavigations, 1);
    EXPECT_EQ(changed, 1);
}

// Runs the same check over each boolean field: false first, then true twice. The last part does it
// for the snapshot, which is a shared pointer.
TEST_F(TabModelTest, ObservedFieldsNotifyOnlyOnChange)
{
    WebViewTab tab(QStringLiteral("home"), QStringLiteral("/"), true, scheduler, origin);
    // Pointers to the setter and to its change signal, so that one loop can drive fields that
    // differ in nothing but their names.
    struct Field {
        const char *name;
        void (WebViewTab::*set)(bool);
        void (WebViewTab::*signal)();
    };
    const std::vector<Field> fields = {
        {"canGoBack", &WebViewTab::setCanGoBack, &WebViewTab::canGoBackChanged},
        {"canGoForward", &WebViewTab::setCanGoForward, &WebViewTab::canGoForwardChanged},
        {"isLoadingDocument", &WebViewTab::setLoadingDocument, &WebViewTab::isLoadingDocumentChanged},
        {"desktopStartupReady", &WebViewTab::setDesktopStartupReady, &WebViewTab::desktopStartupReadyChanged},
        {"desktopStartupFailed", &WebViewTab::setDesktopStartupFailed, &WebViewTab::desktopStartupFailedChanged},
        {"desktopRecoveryShowsProgress", &WebViewTab::setDesktopRecoveryShowsProgress,
         &WebViewTab::desktopRecoveryShowsProgressChanged},
        {"desktopHasUsableContent", &WebViewTab::setDesktopHasUsableContent,
         &WebViewTab::desktopHasUsableContentChanged},
    };
    for (const auto &f : fields) {
        int notified = 0;
        // Disconnected at the end of each pass, because the lambda refers to a counter that ends
        // with the pass while the tab lives on.
        auto connection = QObject::connect(&tab, f.signal, [&] { ++notified; });
        (tab.*f.set)(false);
        // The fields start out false, so this first call is no change.
        EXPECT_EQ(notified, 0) << f.name;
        (tab.*f.set)(true);
        (tab.*f.set)(true);
        // The first true notifies, the repeated one does not.
        EXPECT_EQ(notified, 1) << f.name;
        QObject::disconnect(connection);
    }

    // The snapshot compares by identity.
    int snapshots = 0;
    QObject::connect(&tab, &WebViewTab::desktopRecoverySnapshotChanged, [&] { ++snapshots; });
    auto image = std::make_shared<const QImage>(4, 4, QImage::Format_RGB32);
    tab.setDesktopRecoverySnapshot(image);
    tab.setDesktopRecoverySnapshot(image);
    // An equal copy at another address: it counts as a new snapshot although the pixels are the
    // same. With the repeated pointer ignored, three calls give two signals.
    tab.setDesktopRecoverySnapshot(std::make_shared<const QImage>(*image));
    EXPECT_EQ(snapshots, 2);
}

// Assigning the generation clears both voice card presences, moves the presence sequence on by one
// and tells the voice panel, even when the value stays the same. The change signal alone depends
// on a new value.
TEST_F(TabModelTest, EveryGenerationAssignmentRunsTheDocumentChangeStep)
{
    WebViewTab tab(QStringLiteral("desktop"), QStringLiteral("/messages"), true, scheduler, origin);
    const CardPresence card{QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid(), 0};
    int generationSignals = 0;
    QObject::connect(&tab, &WebViewTab::desktopDocumentGenerationChanged, [&] { ++generationSignals; });
    // Round 0 goes from the initial generation to 5, round 1 from 5 to 5. The presences are set
    // again each time so that there is something to clear.
    for (int round = 0; round < 2; ++round) {
        tab.setDesktopVoiceCardPresence(card);
        tab.setDesktopPendingVoiceCardPresence(card);
        // Read after the presences are set, so that the differences below belong to the generation
        // assignment alone.
        const qint64 sequence = tab.desktopVoicePresenceSequence();
        const int panel = voicePanel.changes;
        tab.setDesktopDocumentGeneration(5); // a change, then the same value
        EXPECT_EQ(tab.desktopVoiceCardPresence(), std::nullopt) << round;
        EXPECT_EQ(tab.desktopPendingVoiceCardPresence(), std::nullopt) << round;
        EXPECT_EQ(tab.desktopVoicePresenceSequence(), sequence + 1) << round;
        EXPECT_EQ(voicePanel.changes, panel + 1) << round;
    }
    // Two assignments but one signal, from the first round.
    EXPECT_EQ(generationSignals, 1);
}

// Replacing a record that is still open closes it as cancelled; one that has already finished gets
// no second outcome when it is dropped.
TEST_F(TabModelTest, ReplacingBootstrapTelemetryCancelsOnlyAnUnfinishedRecord)
{
    WebViewTab tab(QStringLiteral("home"), QStringLiteral("/"), false, scheduler, origin);
    QStringList outcomes;
    // Both records write to this one list, which is why it is emptied before each step that is
    // checked.
    auto sink = [&](const QString &, const auth::WebBootstrapTelemetry::Metadata &m) {
        outcomes << m.value(QStringLiteral("outcome"));
    };
    auto first = std::make_shared<auth::WebBootstrapTelemetry>(scheduler, sink);
    tab.setBootstrapTelemetry(first);
    outcomes.clear();
    tab.setBootstrapTelemetry(std::make_shared<auth::WebBootstrapTelemetry>(scheduler, sink));
    // Counted rather than compared as a whole list, since the new record reports through the same
    // sink.
    EXPECT_EQ(outcomes.count(QStringLiteral("cancelled")), 1);
    // Finishes the second record, so that taking it away next has nothing left to cancel.
    tab.bootstrapTelemetry()->finish(QStringLiteral("ready"));
    outcomes.clear();
    tab.setBootstrapTelemetry(nullptr);
    EXPECT_FALSE(outcomes.contains(QStringLiteral("cancelled")));
}

// Desktop-shell callbacks follow the requested navigation only.
TEST_F(TabModelTest, DesktopCallbacksIgnoreOtherNavigations)
{
    WebViewTab tab(QStringLiteral("desktop"), QStringLiteral("/messages"), true, scheduler, origin);
    auto &c = tab.coordinator();
    // From here the tab waits for navigation 7: a start with id 8, or with no id, must leave the
    // loading flag and the navigation generation alone.
    c.recordNavigationRequest(7);
    c.didStartProvisionalNavigation(8);
    EXPECT_FALSE(tab.isLoadingDocument());
    EXPECT_EQ(c.navigationGeneration(), 0u);
    c.didStartProvisionalNavigation(std::nullopt);
    EXPECT_EQ(c.navigationGeneration(), 0u);

    const qint64 before = tab.desktopDocumentGeneration();
    // Set beforehand so that the accepted start can be seen to take it back.
    tab.setDesktopStartupReady(true);
    // The awaited start marks the tab as loading, opens a new document generation and arms the
    // blank screen watchdog.
    c.didStartProvisionalNavigation(7);
    EXPECT_TRUE(tab.isLoadingDocument());
    EXPECT_FALSE(tab.desktopStartupReady());
    EXPECT_EQ(tab.desktopDocumentGeneration(), before + 1);
    EXPECT_TRUE(c.watchdog().isWatchdogArmed());

    // A commit of 9 while 7 is under way must not end the loading state or count as content; the
    // commit of 7 does both and disarms the watchdog.
    c.didCommit(9);
    EXPECT_TRUE(tab.isLoadingDocument());
    EXPECT_FALSE(c.hasCommittedContent());
    c.didCommit(7);
    EXPECT_FALSE(tab.isLoadingDocument());
    EXPECT_TRUE(tab.desktopDocumentCommitted());
    EXPECT_TRUE(c.hasCommittedContent());
    EXPECT_FALSE(c.watchdog().isWatchdogArmed());
    // The count covers the whole sequence, ignored callbacks included.
    EXPECT_EQ(optionalReloadCancels, 1);
}

// Document 1 is committed and usable when navigation 2 starts and is then replaced. The start
// takes the ready state away; the cancellation has to give it back, since the old document is
// still there, and must leave no snapshot, running watchdog or error report behind.
TEST_F(TabModelTest, CancelledReplacementKeepsUsableDesktopDocument)
{
    WebViewTab tab(QStringLiteral("desktop"), QStringLiteral("/messages"), true, scheduler, origin);
    auto &c = tab.coordinator();
    c.didStartProvisionalNavigation(1);
    c.didCommit(1);
    c.didFinish(1);
    // Set by hand, as there is no page here whose content could become usable.
    tab.setDesktopHasUsableContent(true);
    tab.setDesktopRecoverySnapshot(std::make_shared<const QImage>(2, 2, QImage::Format_RGB32));
    c.didStartProvisionalNavigation(2);
    EXPECT_FALSE(tab.desktopStartupReady());
    c.didFailProvisionalNavigation(2, NavigationError::replaced());
    EXPECT_TRUE(tab.desktopStartupReady());
    EXPECT_FALSE(tab.desktopStartupFailed());
    EXPECT_TRUE(tab.desktopDocumentCommitted());
    EXPECT_EQ(tab.desktopRecoverySnapshot(), nullptr);
    EXPECT_FALSE(c.watchdog().isWatchdogArmed());
    EXPECT_FALSE(tab.isLoadingDocument());
    EXPECT_TRUE(reporter->captures().empty());
}

// Whether a failed load is reported, and whether a recovery reload is scheduled, depends on the
// kind of error and on whether the tab had already shown something.
TEST_F(TabModelTest, FailuresBeforeAndAfterContent)
{
    using Outcome = NavigationError::Outcome;
    // The flag provisional picks the callback that delivers the error: the one for a failure
    // before the commit, or the general one. The last two flags are the expected results.
    struct Case {
        const char *name;
        bool hadContent;
        NavigationError error;
        bool provisional;
        bool reported;
        bool recovery;
    };
    // The same cancellation, -3, is silent after content but reported and recovered from on a
    // first navigation. Being offline, -106, is reported in both cases and recovered from only
    // where nothing was shown. A policy block does neither, even with an empty tab.
    const std::vector<Case> cases = {
        {"blocked by policy", false, {Outcome::blockedByPolicy, -20, {}}, true, false, false},
        {"cancelled after content", true, {Outcome::cancelled, -3, {}}, false, false, false},
        {"cancelled first navigation", false, {Outcome::cancelled, -3, {}}, true, true, true},
        {"offline after content", true, {Outcome::networkFailure, -106, {}}, false, true, false},
        {"offline, never shown", false, {Outcome::networkFailure, -106, {}}, false, true, true},
        {"certificate refused, never shown", false, {Outcome::certificateError, -202, {}}, true, true, true},
    };
    for (const auto &k : cases) {
        // The reporter is shared by the cases, so captures of the previous one must go first; the
        // tab is built afresh.
        reporter->clear();
        WebViewTab tab(QStringLiteral("home"), QStringLiteral("/"), false, scheduler, origin);
        auto &c = tab.coordinator();
        c.setLastRequestedURL(QUrl(QStringLiteral("https://app.example/")));
        c.didStartProvisionalNavigation(1);
        // A commit is what makes the tab count as having content.
        if (k.hadContent)
            c.didCommit(1);
        if (k.provisional)
            c.didFailProvisionalNavigation(1, k.error);
        else
            c.didFail(1, k.error);
        EXPECT_FALSE(tab.isLoadingDocument()) << k.name;
        EXPECT_EQ(!reporter->captures().empty(), k.reported) << k.name;
        EXPECT_EQ(c.watchdog().isRecoveryReloadPending(), k.recovery) << k.name;
        if (k.reported) {
            EXPECT_TRUE(reporter->captures().front().text.startsWith(k.error.summary())) << k.name;
        }
    }
}

// What Qt WebEngine reports for a load that did not succeed, mapped once.
TEST(NavigationErrorTest, QtLoadingOutcomesMapToOneOutcomeEach)
{
    using Info = QWebEngineLoadingInfo;
    using Outcome = NavigationError::Outcome;
    struct Case {
        const char *name;
        Info::LoadStatus status;
        Info::ErrorDomain domain;
        int code;
        Outcome outcome;
    };
    // The domain alone does not decide: -3, -20, -27, -7, -21 and -2 all arrive in the internal
    // domain and map to four different outcomes. A stopped load carries neither a domain nor a
    // code, so there the status decides.
    const Case cases[] = {
        {"stopped", Info::LoadStoppedStatus, Info::NoErrorDomain, 0, Outcome::cancelled},
        {"aborted (replaced or a download)", Info::LoadFailedStatus, Info::InternalErrorDomain, -3, Outcome::cancelled},
        {"blocked by our interceptor", Info::LoadFailedStatus, Info::InternalErrorDomain, -20, Outcome::blockedByPolicy},
        {"blocked by the response", Info::LoadFailedStatus, Info::InternalErrorDomain, -27, Outcome::blockedByPolicy},
        {"timed out", Info::LoadFailedStatus, Info::InternalErrorDomain, -7, Outcome::networkFailure},
        {"network changed", Info::LoadFailedStatus, Info::InternalErrorDomain, -21, Outcome::networkFailure},
        {"offline", Info::LoadFailedStatus, Info::ConnectionErrorDomain, -106, Outcome::networkFailure},
        {"refused", Info::LoadFailedStatus, Info::ConnectionErrorDomain, -102, Outcome::networkFailure},
        {"host not found", Info::LoadFailedStatus, Info::ConnectionErrorDomain, -105, Outcome::networkFailure},
        {"DNS", Info::LoadFailedStatus, Info::DnsErrorDomain, -806, Outcome::networkFailure},
        {"certificate", Info::LoadFailedStatus, Info::CertificateErrorDomain, -202, Outcome::certificateError},
        {"invalid response", Info::LoadFailedStatus, Info::HttpErrorDomain, -320, Outcome::invalidResponse},
        {"internal", Info::LoadFailedStatus, Info::InternalErrorDomain, -2, Outcome::failed},
        {"FTP", Info::LoadFailedStatus, Info::FtpErrorDomain, -603, Outcome::failed},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const Outcome outcome = NavigationError::outcomeOf(k.status, k.domain, k.code);
        EXPECT_EQ(outcome, k.outcome);
        // Builds the error from the mapped outcome to check that the two questions callers ask
        // agree with it: cancellation for one outcome, policy interruption for another, and
        // neither for the rest.
        const NavigationError error{outcome, k.code, {}};
        EXPECT_EQ(error.isCancellation(), k.outcome == Outcome::cancelled);
        EXPECT_EQ(error.isPolicyInterruption(), k.outcome == Outcome::blockedByPolicy);
    }
    EXPECT_EQ(NavigationError::replaced().summary(), QStringLiteral("cancelled/-3"));
}

// A failed first load followed by a good one: the failure raises the recovery attempt to 1, and
// the finish sets it back to 0 and closes the bootstrap record as ready.
TEST_F(TabModelTest, FinishFinishesBootstrapOnceAndResetsRecovery)
{
    WebViewTab tab(QStringLiteral("thread-abc"), QStringLiteral("/"), false, scheduler, origin);
    auto &c = tab.coordinator();
    EXPECT_EQ(c.telemetryTabKind(), QStringLiteral("thread"));
    QStringList outcomes;
    tab.setBootstrapTelemetry(std::make_shared<auth::WebBootstrapTelemetry>(
        scheduler, [&](const QString &, const auth::WebBootstrapTelemetry::Metadata &m) {
            outcomes << m.value(QStringLiteral("outcome"));
        }));
    outcomes.clear();
    c.setLastRequestedURL(QUrl(QStringLiteral("https://app.example/")));
    c.didStartProvisionalNavigation(1);
    c.didFailProvisionalNavigation(1, {NavigationError::Outcome::networkFailure, -106, {}});
    EXPECT_EQ(c.recoveryAttempt(), 1);
    c.didStartProvisionalNavigation(2);
    c.didCommit(2);
    c.didFinish(2);
    // A further finish, for a navigation that never started, must not write a second outcome. The
    // exact list below proves that, and also that the earlier failure did not close the record.
    c.didFinish(3);
    EXPECT_EQ(outcomes, QStringList{QStringLiteral("ready")});
    EXPECT_EQ(c.recoveryAttempt(), 0);
    EXPECT_TRUE(tab.hasCompletedDocumentLoad());
}

// A removed tab must hold on to nothing that could act later: the snapshot is released, the
// optional reload cancelled and no desktop command left waiting.
TEST_F(TabModelTest, RemovalCancelsPendingWorkAndDropsSnapshot)
{
    WebViewTab tab(QStringLiteral("desktop"), QStringLiteral("/messages"), true, scheduler, origin);
    tab.setDesktopRecoverySnapshot(std::make_shared<const QImage>(2, 2, QImage::Format_RGB32));
    tab.prepareForRemoval();
    EXPECT_EQ(tab.desktopRecoverySnapshot(), nullptr);
    EXPECT_EQ(optionalReloadCancels, 1);
    EXPECT_FALSE(tab.hasPendingDesktopCommands());
    EXPECT_TRUE(tab.coordinator().isRemoved());
}

// Clicked links by scheme, as the tab's navigation policy answers the engine
// and follows up. "s3cr3t" fails any test that logs it: only schemes are.
TEST_F(TabModelTest, ClickedLinksByScheme)
{
    QList<QUrl> handed;
    onDesktopHandler = [&handed](const QUrl &url) { handed << url; };
    QStringList lines;
    // Keeps the messages of this one category, so that logging from elsewhere cannot upset the
    // exact comparisons. The sink refers to a local list and is therefore taken out again at the
    // end of the test.
    Logger::setSink([&lines](Logger::Level, const char *category, const QString &message) {
        if (QByteArray(category) == "webview-tab")
            lines << message;
    });
    TabNavigationPolicy policy(scheduler, origin);
    struct Case {
        const char *href;
        bool toBrowser;
        bool toDesktop;
        const char *logged; // or null: nothing logged
    };
    // The bare "mailto:" has no address and is refused like an unknown scheme, although its scheme
    // is one that is handed over otherwise.
    const Case cases[] = {
        {"https://elsewhere.example/x?k=s3cr3t", true, false, nullptr},
        {"mailto:someone@zelm.test?subject=s3cr3t", false, true, "Clicked mailto: link handed to the desktop"},
        {"tel:+15551234567", false, true, "Clicked tel: link handed to the desktop"},
        {"javascript:alert('s3cr3t')", false, false, "Clicked link refused: scheme \"javascript\" is not opened"},
        {"file:///etc/passwd?s3cr3t", false, false, "Clicked link refused: scheme \"file\" is not opened"},
        {"data:text/html,s3cr3t", false, false, "Clicked link refused: scheme \"data\" is not opened"},
        {"x-custom-handler:s3cr3t", false, false, "Clicked link refused: scheme \"x-custom-handler\" is not opened"},
        {"mailto:", false, false, "Clicked link refused: scheme \"mailto\" is not opened"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.href);
        opened.clear();
        handed.clear();
        lines.clear();
        const QUrl url(QString::fromUtf8(c.href));
        // The two true arguments stand for the main frame and the person's input. The engine is
        // told to cancel in each row, also for links that are opened elsewhere, because the view
        // itself has to stay where it is.
        EXPECT_EQ(policy.decide(url, QWebEnginePage::NavigationTypeLinkClicked, true, true, QStringLiteral("/messages")),
                  NavigationActionPolicy::cancel);
        // The follow-up runs on the scheduler after the decision has been returned; without this
        // step in virtual time both lists would still be empty.
        scheduler.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(opened, c.toBrowser ? QList<QUrl>{url} : QList<QUrl>{});
        EXPECT_EQ(handed, c.toDesktop ? QList<QUrl>{url} : QList<QUrl>{});
        EXPECT_EQ(lines, c.logged ? QStringList{QString::fromUtf8(c.logged)} : QStringList{});
    }
    // The same clicks without the person's input behind them, or in a
    // frame: web pages load in place, the rest is cancelled; nothing is
    // handed anywhere or logged.
    opened.clear();
    handed.clear();
    for (const Case &c : cases) {
        for (const bool mainFrame : {true, false}) {
            for (const bool activated : {false, true}) {
                // This combination was checked in the loop above. Three remain for each link: the
                // main frame without input, and a frame with and without it.
                if (mainFrame && activated)
                    continue;
                SCOPED_TRACE(std::string(c.href) + (mainFrame ? " main" : " frame") + (activated ? " person" : ""));
                lines.clear();
                const QUrl url(QString::fromUtf8(c.href));
                // The https link is the one row marked for the browser, so the flag serves here to
                // tell a web page from the other schemes.
                const NavigationActionPolicy expected
                    = c.toBrowser ? NavigationActionPolicy::allow : NavigationActionPolicy::cancel;
                EXPECT_EQ(policy.decide(url, QWebEnginePage::NavigationTypeLinkClicked, mainFrame, activated,
                                        QStringLiteral("/messages")),
                          expected);
                // Time still moves on, so that a follow-up scheduled by mistake would run and show
                // up in the lists.
                scheduler.advance(std::chrono::milliseconds(1));
                EXPECT_TRUE(lines.isEmpty());
            }
        }
    }
    // Both lists were emptied before the loop and not within it, so one look covers its 24
    // decisions.
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(handed.isEmpty());
    Logger::setSink({});
}

} // namespace
} // namespace zelm::webview
