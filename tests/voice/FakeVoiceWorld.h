/*
 * Provides test doubles for everything the voice call controller reaches through its environment.
 * FakeVoiceWorld holds the state: environment() returns callbacks that read its fields when
 * called, so a test changes a field and then triggers the controller. The fake page and the fake
 * compact control write into logs owned by the world, which keeps the records after the controller
 * destroys them. Time moves only when a test advances the scheduler. The world must stay in place
 * and outlive the controller built on it.
 */
#pragma once

#include "VirtualScheduler.h"
#include "core/NotificationCenter.h"
#include "voice/DesktopVoicePanel.h"
#include "voice/VoiceJson.h"

#include <QJsonDocument>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <vector>

namespace zelm::voice::testing {

inline const QUrl webOrigin(QStringLiteral("https://app.zelm.test"));
// Lies within webOrigin, and is both the address the hand-over returns by default and the one the
// tests use for messages from the call page.
inline const QUrl voiceUrl(QStringLiteral("https://app.zelm.test/desktop-voice"));

// The details of the events of one name among dispatch scripts run on
// `target` ("document" or "window").
inline QList<QJsonObject> eventDetails(const QStringList &scripts, const QString &target, const QString &name)
{
    QList<QJsonObject> out;
    // Must match the controller's script character by character; a script worded differently is
    // passed over without an error.
    const QString prefix = target + QStringLiteral(".dispatchEvent(new CustomEvent('") + name + QStringLiteral("', {detail: ");
    // After the prefix come the JSON and three closing characters, for the detail object and the
    // two calls, which chopped(3) removes. If the rest is not a JSON object an empty one is added,
    // so the event still counts.
    for (const QString &script : scripts)
        if (script.startsWith(prefix))
            out << QJsonDocument::fromJson(script.mid(prefix.size()).chopped(3).toUtf8()).object();
    return out;
}

// Records what the controller asks of the call page.
struct DocumentLog {
    std::vector<QUrl> loads;
    QStringList scripts;
    // Unset until the controller asks for it, so a comparison with false tells an explicit request
    // from none at all.
    std::optional<bool> keepRunning;
    std::optional<bool> mediaActive;
    bool revealed = false;
    std::optional<QList<QRectF>> regions;
    VoiceDocumentPlace place = VoiceDocumentPlace::none;
    QUrl url;
    int stops = 0;
    bool alive = false;
    std::optional<VoiceDocumentSeed> seed;

    // Details of the events of one name dispatched into the page.
    QList<QJsonObject> events(const QString &name) const
    {
        return eventDetails(scripts, QStringLiteral("document"), name);
    }
};

// Records requests and answers none of them. No page runs behind it, so a test has to send the
// page's messages, above all the ready message, itself.
class FakeDocument final : public VoiceCallDocument {
public:
    // Successive documents share one log: loads and scripts add up over all of them, while alive
    // follows construction and destruction.
    explicit FakeDocument(DocumentLog &log) : m_log(log) { m_log.alive = true; }
    ~FakeDocument() override { m_log.alive = false; }
    QUrl url() const override { return m_log.url; }
    void load(const QUrl &url) override
    {
        m_log.loads.push_back(url);
        // The address changes at once, as if the navigation had already been committed.
        m_log.url = url;
    }
    void stopLoading() override { ++m_log.stops; }
    void runScript(const QString &script) override { m_log.scripts << script; }
    void setKeepRunningHidden(bool keep) override { m_log.keepRunning = keep; }
    void setMediaActive(bool active) override { m_log.mediaActive = active; }
    void setRevealed(bool revealed) override { m_log.revealed = revealed; }
    void setControlRegions(const std::optional<QList<QRectF>> &regions) override { m_log.regions = regions; }
    void park(VoiceDocumentPlace place) override { m_log.place = place; }

private:
    DocumentLog &m_log;
};

struct CompactLog {
    bool exists = false;
    bool visible = false;
    bool focus = false;
    int shows = 0;
    int closes = 0;
    CompactVoiceSnapshot snapshot;
    std::optional<double> level;
    // The controller's own handler, kept so that a test can act as the user by calling it with a
    // call id and an action.
    CompactVoiceModel::ActionHandler action;
};

// Records what the controller shows. Hiding, closing and destroying are kept apart: visible drops
// on the first two, closes counts only the second, and exists ends only with the object.
class FakeCompact final : public VoiceCompactSurface {
public:
    explicit FakeCompact(CompactLog &log) : m_log(log) { m_log.exists = true; }
    ~FakeCompact() override { m_log.exists = false; }
    void show(const CompactVoiceSnapshot &snapshot, std::optional<bool>) override
    {
        m_log.snapshot = snapshot;
        m_log.visible = true;
        ++m_log.shows;
    }
    void hide() override { m_log.visible = false; }
    void close() override
    {
        m_log.visible = false;
        ++m_log.closes;
    }
    void updateLevel(double level) override { m_log.level = level; }
    bool hasKeyboardFocus() const override { return m_log.focus; }

private:
    CompactLog &m_log;
};

// A QObject because the environment passes tabs around as QObject pointers. The callbacks cast
// them back without a check, so a test may hand the controller FakeTab objects only.
class FakeTab : public QObject {
public:
    QUrl url = QUrl(QStringLiteral("https://app.zelm.test/chat/1"));
    QStringList scripts;
    bool ready = true;
    // Counts the documents loaded in this tab. It is separate from the world's generation, which
    // stands for the web session.
    qint64 generation = 1;
    std::optional<CardPresence> presence;
    bool onScreen = true;

    QList<QJsonObject> events(const QString &name) const { return eventDetails(scripts, QStringLiteral("window"), name); }
};

struct Sheet {
    VoiceSheet sheet;
    // Called by a test with the index of the chosen button: 0 accepts or tries again, 1 cancels
    // the invitation.
    std::function<void(int)> done;
};

// The world around one controller: virtual time, a signed-in desktop
// interface, a fake page, tabs and compact control.
struct FakeVoiceWorld {
    VirtualScheduler scheduler;
    NotificationCenter center;
    bool messaging = true;
    bool signedIn = true;
    // Raising it plays a new web session, for example after signing in again.
    quint64 generation = 7;
    bool microphoneBusy = false;
    bool recording = false;
    bool appActive = true;
    bool appHidden = false;
    bool mainWindow = true;
    bool handoffFails = false;
    QUrl handoffUrl = voiceUrl;
    std::optional<QString> token = QStringLiteral("root-token");
    DocumentLog document;
    CompactLog compact;
    // Held by pointer, so references returned by addTab() stay valid when the vector grows.
    std::vector<std::unique_ptr<FakeTab>> tabs;
    FakeTab *activeTab = nullptr;
    std::vector<Sheet> sheets;
    QStringList alerts;
    int mainWindowShown = 0;
    std::vector<std::pair<QString, QString>> activatedTabs;
    std::optional<bool> activity;
    QStringList searchPanelStates;
    int published = 0;

    FakeTab &addTab()
    {
        tabs.push_back(std::make_unique<FakeTab>());
        // The first tab becomes the active one; later tabs do not take its place.
        if (!activeTab)
            activeTab = tabs.back().get();
        return *tabs.back();
    }

    // The callbacks capture this, so the world must not be moved or destroyed while a controller
    // holds them.
    VoicePanelEnvironment environment()
    {
        VoicePanelEnvironment env;
        env.scheduler = &scheduler;
        env.notifications = &center;
        env.isMessaging = [this] { return messaging; };
        env.signedIn = [this] { return signedIn; };
        env.webSessionGeneration = [this] { return generation; };
        env.webOrigin = [] { return webOrigin; };
        env.sessionToken = [this] { return token; };
        env.microphoneBusy = [this] { return microphoneBusy; };
        env.isRecording = [this] { return recording; };
        // The events object is not kept because tests reach it through the controller. The seed is
        // stored to let them check what the page would start with.
        env.makeDocument = [this](const VoiceDocumentSeed &seed, VoiceDocumentEvents &) {
            document.seed = seed;
            return std::make_unique<FakeDocument>(document);
        };
        // Contains no co_await, so the result is ready when the call returns, and tests can look
        // at the loads or the failure directly after show(). An empty result plays a failed
        // hand-over.
        env.authenticatedUrl = [this](QString) -> QCoro::Task<std::optional<QUrl>> {
            if (handoffFails)
                co_return std::nullopt;
            const QUrl url = handoffUrl; // co_return of a member would move it out
            co_return url;
        };
        env.makeCompact = [this](const CompactVoiceSnapshot &snapshot, CompactVoiceModel::ActionHandler action) {
            compact.snapshot = snapshot;
            compact.action = std::move(action);
            return std::make_unique<FakeCompact>(compact);
        };
        env.appActive = [this] { return appActive; };
        env.appHidden = [this] { return appHidden; };
        env.hasMainWindow = [this] { return mainWindow; };
        env.showMainWindow = [this] { ++mainWindowShown; };
        env.activateTab = [this](const QString &id, const QString &path) { activatedTabs.emplace_back(id, path); };
        env.beginSheet = [this](const VoiceSheet &sheet, std::function<void(int)> done) {
            // Without a main window there is nothing to attach a sheet to: the request is refused,
            // and done is dropped without being called.
            if (!mainWindow)
                return false;
            sheets.push_back(Sheet{sheet, std::move(done)});
            return true;
        };
        env.showAlert = [this](const QString &message, const QString &) { alerts << message; };
        env.holdActivity = [this](bool hold) { activity = hold; };
        env.searchPanelVoiceState = [this](const QString &json) { searchPanelStates << json; };
        // The list is built anew on each call, so tabs added after the controller was constructed
        // are seen too.
        env.tabs.all = [this] {
            QList<QObject *> out;
            for (auto &tab : tabs)
                out << tab.get();
            return out;
        };
        env.tabs.active = [this]() -> QObject * { return activeTab; };
        env.tabs.url = [](QObject *tab) { return static_cast<FakeTab *>(tab)->url; };
        env.tabs.runScript = [](QObject *tab, const QString &script) { static_cast<FakeTab *>(tab)->scripts << script; };
        env.tabs.documentReady = [](QObject *tab) { return static_cast<FakeTab *>(tab)->ready; };
        env.tabs.documentGeneration = [](QObject *tab) { return static_cast<FakeTab *>(tab)->generation; };
        env.tabs.cardPresence = [](QObject *tab) { return static_cast<FakeTab *>(tab)->presence; };
        env.tabs.setCardPresence = [](QObject *tab, const std::optional<CardPresence> &presence) {
            static_cast<FakeTab *>(tab)->presence = presence;
        };
        env.tabs.onScreen = [](QObject *tab) { return static_cast<FakeTab *>(tab)->onScreen; };
        return env;
    }
};

// The extra text is placed directly behind autoStart and must bring its own leading comma, as in
// ,"topic":"Plan the week". Both values go into one arg() call, so a percent sign in the extra
// text is not taken for a placeholder.
inline QString requestText(bool autoStart, const QString &extra = {})
{
    return QStringLiteral(R"({"source":{"kind":"coordinator"},"autoStart":%1%2})")
        .arg(autoStart ? QStringLiteral("true") : QStringLiteral("false"), extra);
}

inline webview::BridgeBody body(std::initializer_list<std::pair<QString, QString>> items)
{
    webview::BridgeBody out;
    for (const auto &[key, value] : items)
        out.insert(key, value);
    return out;
}

} // namespace zelm::voice::testing
