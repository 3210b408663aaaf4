/*
 * Stands in for the tab behind the native bridge, so that a dispatcher can be tested without a
 * browser engine. Queries answer from public fields as they are at that moment, and most actions
 * append one line of text to a shared list, which gives tests both order and arguments. A few
 * actions also change the fields, so later queries see their effect. Script evaluation is the one
 * asynchronous part: it finishes only once the event loop runs, so a test must pump events before
 * it looks at the outcome. Tests compare the recorded texts literally, so changing one means
 * changing its expectations.
 */
#pragma once

// A tab as the bridge sees it: state the test sets, calls it records in order.
#include "webview/bridge/CallNativeContext.h"

#include <QCoro/QCoroTimer>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace zelm::webview::test {

// The defaults describe an active, signed-in chat tab with a committed document but no desktop
// shell. It owns a QObject and so cannot be copied; it has to be passed by reference.
class FakeBridgeContext : public CallNativeContext {
public:
    QStringList calls;
    // A bare QObject is enough, since the fake only compares its address.
    QObject view;
    bool hasView = true;
    bool tab = true;
    bool desktopShell = false;
    QString path = QStringLiteral("/chat/1");
    BridgeRecorderState recorder = BridgeRecorderState::idle;
    bool dark = false;
    bool active = true;
    bool inHost = true;
    bool reuse = true;
    bool signedIn = true;
    // The two generation counters never move by themselves; a test raises one to act out a session
    // reset or a new document.
    qint64 sessionGeneration = 1;
    bool startupReady = false;
    bool committed = true;
    qint64 documentGeneration = 1;
    QSizeF bounds{800, 600};
    // The setters for these two cards record nothing in `calls`, so tests read the fields
    // directly.
    std::optional<CardPresence> confirmed;
    std::optional<CardPresence> pending;
    qint64 sequence = 0;
    // The page's answer to a script read-back; none is an evaluation error.
    std::optional<QVariant> readBack;
    // Runs while the read-back is outstanding (navigation, sign-out, ...).
    std::function<void()> duringReadBack;
    // Keeps the full updates, as `calls` only notes that one was applied.
    QList<DesktopChromeUpdate> chromes;
    // Replaces `view` when set. The optional may itself hold a null pointer, which then gives a
    // tab with no web view even though `hasView` is true.
    std::optional<QObject *> realView;

    // Ignores `hasView`, unlike `webView()`, so it still gives the object when the tab reports no
    // view.
    QObject *webViewObject() { return realView ? *realView : &view; }

    bool tabExists() const override { return tab; }
    QObject *webView() const override
    {
        if (!hasView)
            return nullptr;
        // The method is const but has to return a mutable pointer, hence the cast on the member.
        return realView ? *realView : const_cast<QObject *>(&view);
    }
    // A tab that is gone has no shell either, so clearing `tab` also moves messages out of the
    // desktop branch.
    bool usesDesktopShell() const override { return tab && desktopShell; }
    QString tabPath() const override { return path; }
    void setCurrentTitle(const QString &title) override { calls << QStringLiteral("title:") + title; }
    void runScriptIn(QObject *target, const QString &script) override
    {
        // Marks a script meant for an object other than the current web view: "x" is recorded as
        // "script:x" for the view and "script@other:x" otherwise. The script is appended after
        // `arg`, so a percent sign in it stays untouched.
        calls << QStringLiteral("script%1:").arg(target == webView() ? QString() : QStringLiteral("@other")) + script;
    }
    // Takes the script by value, so the coroutine keeps its own copy while it is suspended.
    QCoro::Task<std::optional<QVariant>> evaluateInWebView(QString script) override
    {
        // Recorded before the wait, so the request shows up even if the check is later abandoned.
        calls << QStringLiteral("evaluate:") + script;
        QTimer turn;
        turn.setSingleShot(true);
        // A zero timer ends the wait on a coming pass of the event loop, never inside the call
        // itself. That gap is what lets a test deliver a second message while the first still
        // waits.
        turn.start(0);
        co_await turn;
        // Runs after the wait but before the answer is taken, so it can change the tab's state and
        // also `readBack`.
        if (duringReadBack)
            duringReadBack();
        auto answer = readBack;
        co_return answer;
    }
    void repushRecordingState() override { calls << QStringLiteral("repushRecordingState"); }
    BridgeRecorderState recorderState() const override { return recorder; }
    void startHeadlessRecording() override { calls << QStringLiteral("startHeadlessRecording"); }
    void startRecordingInPanel() override { calls << QStringLiteral("startRecordingInPanel"); }
    void togglePause() override { calls << QStringLiteral("togglePause"); }
    void stopAndUpload() override { calls << QStringLiteral("stopAndUpload"); }
    void cancelRecording() override { calls << QStringLiteral("cancelRecording"); }
    void hideTranscriptOverlay() override { calls << QStringLiteral("hideTranscriptOverlay"); }
    void applySidebarThreads(const BridgeBody &body) override
    {
        // Notes only which fields arrived, not their values.
        calls << QStringLiteral("sidebarThreads:") + QStringList(body.keys()).join(',');
    }
    void startDictation(QObject *target) override
    {
        calls << (target == webView() ? QStringLiteral("startDictation") : QStringLiteral("startDictation@other"));
    }
    void stopDictation() override { calls << QStringLiteral("stopDictation"); }
    void cancelDictation() override { calls << QStringLiteral("cancelDictation"); }
    void toggleDesktopSearchPanel() override { calls << QStringLiteral("toggleDesktopSearchPanel"); }
    // The recorded text differs from the method's name; expectations must use the text.
    void toggleQuickLaunchPanel() override { calls << QStringLiteral("toggleSpotlightPanel"); }
    void sendNotification(const QString &title, const QString &body, const std::optional<QString> &category,
                          const std::optional<QString> &sessionId,
                          const std::optional<QString> &destinationPath) override
    {
        // Keeps a missing value apart from an empty one, which would leave nothing between the
        // bars.
        auto opt = [](const std::optional<QString> &v) { return v ? *v : QStringLiteral("<none>"); };
        // One `arg` call with all five values fills the places in a single pass, so a "%2" inside
        // the title is not replaced by the body.
        calls << QStringLiteral("notify:%1|%2|%3|%4|%5")
                     .arg(title, body, opt(category), opt(sessionId), opt(destinationPath));
    }
    void setBadgeFromBridge(const QString &count) override { calls << QStringLiteral("badge:") + count; }
    void storeAppTheme(const QString &theme) override { calls << QStringLiteral("appTheme:") + theme; }
    bool effectiveAppearanceIsDark() const override { return dark; }
    void setWebViewAppearance(bool isDark) override
    {
        calls << (isDark ? QStringLiteral("appearance:dark") : QStringLiteral("appearance:light"));
    }
    void openInBrowser(const QUrl &url) override { calls << QStringLiteral("open:") + url.toString(); }
    void startDownload(const QUrl &url, const std::optional<QString> &filename) override
    {
        calls << QStringLiteral("download:") + url.toString() + QStringLiteral("|") + filename.value_or("<none>");
    }
    QJsonObject handlePermissionsAction(const QString &action) override
    {
        calls << QStringLiteral("permissions:") + action;
        // One action succeeds and the rest return an error object naming the action, so tests can
        // see both kinds of reply.
        if (action == QStringLiteral("openFDASettings"))
            return {{QStringLiteral("status"), QStringLiteral("opened")}};
        return {{QStringLiteral("error"), QStringLiteral("unknown action: ") + action}};
    }
    // "appLog:<message>", then "|key=value" for each metadata entry.
    void appLogWarning(const QString &message, const AppLogMetadata &metadata) override
    {
        QString call = QStringLiteral("appLog:") + message;
        for (auto it = metadata.begin(); it != metadata.end(); ++it)
            call += QStringLiteral("|") + it.key() + QStringLiteral("=") + it.value();
        calls << call;
    }
    bool tabIsActive() const override { return active; }
    bool tabIsInHost() const override { return inHost; }
    bool canReuseAuthenticatedTabs() const override { return reuse; }
    bool sessionSignedIn() const override { return signedIn; }
    qint64 webSessionGeneration() const override { return sessionGeneration; }
    bool desktopStartupReady() const override { return startupReady; }
    bool desktopDocumentCommitted() const override { return committed; }
    qint64 desktopDocumentGeneration() const override { return documentGeneration; }
    void revealDesktopStartup() override
    {
        // Sets the state as the real reveal would appear to the bridge, so `desktopStartupReady`
        // is true for whatever runs next.
        startupReady = true;
        calls << QStringLiteral("reveal");
    }
    void recordDesktopPresentation(qint64 expected) override
    {
        // Only notes the generation it was given; it is not compared with `sessionGeneration`
        // here.
        calls << QStringLiteral("recordDesktopPresentation:%1").arg(expected);
    }
    std::optional<CardPresence> voiceCardPresence() const override { return confirmed; }
    void setVoiceCardPresence(const std::optional<CardPresence> &presence) override { confirmed = presence; }
    std::optional<CardPresence> pendingVoiceCardPresence() const override { return pending; }
    void setPendingVoiceCardPresence(const std::optional<CardPresence> &presence) override { pending = presence; }
    // Increments first, so the first number handed out is 1. The getter below reads the latest
    // without using one up, which lets a waiting check find out whether a newer report has come.
    qint64 nextVoicePresenceSequence() override { return ++sequence; }
    qint64 voicePresenceSequence() const override { return sequence; }
    void recordWebIntent(const QString &documentID, const QString &reason) override
    {
        calls << QStringLiteral("webIntent:") + documentID + QStringLiteral("|") + reason;
    }
    void requestDeploymentReload(const QString &documentID) override
    {
        calls << QStringLiteral("deploymentReload:") + documentID;
    }
    void updateLaunchAvatar(const QString &url, const QString &accent) override
    {
        calls << QStringLiteral("avatar:") + url + QStringLiteral("|") + accent;
    }
    void prewarmSearchPanelAfterReveal() override { calls << QStringLiteral("prewarmSearch"); }
    void requestSearchContext() override { calls << QStringLiteral("requestSearchContext"); }
    void updateSearchContext(const QString &json) override { calls << QStringLiteral("searchContext:") + json; }
    void deliverSearchResult(const QString &json) override { calls << QStringLiteral("searchResult:") + json; }
    void publishDesktopWindowState(bool force) override
    {
        calls << QStringLiteral("windowState:%1").arg(force ? "force" : "changed");
    }
    void goBack() override { calls << QStringLiteral("back"); }
    void goForward() override { calls << QStringLiteral("forward"); }
    void showRecordingRecoveryMenu(const BridgeBody &anchor) override
    {
        // Only `x` is noted, so an anchor with x "4" gives "recoveryMenu:4" whatever else it
        // holds.
        calls << QStringLiteral("recoveryMenu:") + anchor.value(QStringLiteral("x"));
    }
    void openDesktopSettings() override { calls << QStringLiteral("settings"); }
    QSizeF webViewBounds() const override { return bounds; }
    void applyDesktopChrome(const DesktopChromeUpdate &update) override
    {
        chromes << update;
        calls << QStringLiteral("chrome");
    }
    bool isVoicePanelMainRequest(const BridgeBody &body) const override
    {
        // Just this one action counts as a request for the voice panel; a test needing another has
        // to extend the comparison.
        return body.value(QStringLiteral("action")) == QStringLiteral("desktopVoiceMute");
    }
    void handleVoicePanelMainMessage(const BridgeBody &body) override
    {
        calls << QStringLiteral("voiceMain:") + body.value(QStringLiteral("action"));
    }
    void voiceMainDocumentDidChange() override { calls << QStringLiteral("voiceDocumentChanged"); }
    void receiveVoiceCardPresence(const CardPresence &presence, bool present) override
    {
        // Printed without braces to match the plain UUID strings used in the tests.
        calls << QStringLiteral("voiceCard:%1:%2").arg(presence.callID.toString(QUuid::WithoutBraces),
                                                         present ? "present" : "absent");
    }
};

} // namespace zelm::webview::test
