/*
 * Answers the state's questions from plain public fields that a test sets, and notes its requests
 * in counters and vectors that the test reads afterwards. The centre is activate(): signed in, it
 * finds or creates a tab, gives it the path and makes it active; signed out, it parks the request
 * until takePendingActivation() hands it out. The host owns its tabs, and assigning a fresh host
 * drops them together with the records.
 */
#pragma once

// A tab host and tabs that record what the content state and the
// navigation state ask of them.

#include "tabhost/handshake/ContentTabHost.h"

#include "auth/websession/WebBootstrapTelemetry.h"

#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zelm::tabhost::testing {

class FakeTab : public ContentTab {
public:
    FakeTab(QString id, QString path) : m_id(std::move(id)), m_path(std::move(path)) {}

    QString id() const override { return m_id; }
    QString path() const override { return m_path; }
    bool canGoBack() const override { return goBackPossible; }
    bool canGoForward() const override { return goForwardPossible; }
    void setCurrentTitle(const QString &title) override { currentTitle = title; }
    // Shares ownership of the record, so a test can still inspect it through the tab once the
    // handshake has ended.
    void setBootstrapTelemetry(std::shared_ptr<auth::WebBootstrapTelemetry> record) override
    {
        bootstrapTelemetry = std::move(record);
    }
    bool hasCompletedDocumentLoad() const override { return completedLoad; }
    bool isWebViewLoading() const override { return webViewLoading; }
    bool desktopStartupReady() const override { return startupReady; }
    long desktopDocumentGeneration() const override { return documentGeneration; }
    bool desktopStartupFailed() const override { return startupFailed; }
    void setDesktopStartupFailed(bool failed) override { startupFailed = failed; }
    bool desktopRecoveryShowsProgress() const override { return showsProgress; }
    void setDesktopRecoveryShowsProgress(bool shows) override { showsProgress = shows; }
    void newDesktopMessage() override { ++newDesktopMessages; }

    void setPath(QString path) { m_path = std::move(path); }

    bool goBackPossible = false;
    bool goForwardPossible = false;
    std::optional<QString> currentTitle;
    std::shared_ptr<auth::WebBootstrapTelemetry> bootstrapTelemetry;
    bool completedLoad = false;
    bool webViewLoading = false;
    bool startupReady = false;
    long documentGeneration = 1;
    bool startupFailed = false;
    bool showsProgress = false;
    int newDesktopMessages = 0;

private:
    QString m_id;
    QString m_path;
};

class FakeTabHost : public ContentTabHost {
public:
    // The pointers are borrowed, in order of creation, and hold only as long as the host keeps its
    // tabs.
    std::vector<ContentTab *> tabs() const override
    {
        std::vector<ContentTab *> out;
        for (const auto &tab : m_tabs)
            out.push_back(tab.get());
        return out;
    }
    ContentTab *activeTab() const override { return find(activeTabId); }
    FakeTab *active() const { return find(activeTabId); }

    // The host's rule in short: enough for these tests.
    QString tabIdForPath(const QString &path) const override
    {
        // The query plays no part in the id: "/?tab=2" becomes "/" and so "home".
        const QString bare = path.section(QLatin1Char('?'), 0, 0);
        if (bare.isEmpty() || bare == QLatin1String("/"))
            return QStringLiteral("home");
        if (bare.startsWith(QLatin1String("/assistant/"))) {
            // The prefix is 11 characters long, so "/assistant/42" leaves "42" and gives
            // "thread-42", while a bare "/assistant/" gives "new-chat".
            const QString rest = bare.mid(11);
            return rest.isEmpty() ? QStringLiteral("new-chat") : QStringLiteral("thread-") + rest;
        }
        // Only the first path segment counts: "/chat/5" gives "tab-chat".
        return QStringLiteral("tab-") + bare.mid(1).section(QLatin1Char('/'), 0, 0, QString::SectionSkipEmpty);
    }

    ContentTab *activate(const QString &tabId, const QString &path) override
    {
        // Noted before any decision, with the id as asked for, so signed-out requests and those of
        // the desktop shell show up unchanged.
        activations.emplace_back(tabId, path);
        // The desktop shell has a single tab, whatever id is requested.
        const QString id = desktopShell ? QStringLiteral("desktop") : tabId;
        if (!signedIn) {
            // Opens nothing and leaves the active tab alone. A later request replaces the parked
            // one.
            pending = PendingActivation{id, path};
            return nullptr;
        }
        FakeTab *tab = find(id);
        // A tab that exists is kept with its flags, such as completedLoad; only its path changes
        // below.
        if (!tab) {
            m_tabs.push_back(std::make_unique<FakeTab>(id, path));
            tab = m_tabs.back().get();
        }
        tab->setPath(path);
        activeTabId = id;
        return tab;
    }
    // Empties the slot as it reads it, so a second call returns nothing.
    std::optional<PendingActivation> takePendingActivation() override { return std::exchange(pending, std::nullopt); }
    void replayPendingComposerIfAny() override { ++composerReplays; }

    bool canReuseAuthenticatedTabs() const override { return reusable; }
    bool recordAuthenticatedSession(unsigned long long expectedGeneration) override
    {
        // Noted even when the answer is no, so a test can see an attempt with an outdated
        // generation.
        recordedGenerations.push_back(expectedGeneration);
        return acceptAuthenticatedSession && expectedGeneration == currentGeneration;
    }

    void goBack() override { ++backs; }
    void goForward() override { ++forwards; }
    void setUiPref(const QString &key, bool value) override { uiPrefs.emplace_back(key, value); }

    // Returns null for an unknown id, which is also what activeTab() gives while activeTabId is
    // empty. With duplicate ids the oldest tab wins.
    FakeTab *find(const QString &id) const
    {
        for (const auto &tab : m_tabs) {
            if (tab->id() == id)
                return tab.get();
        }
        return nullptr;
    }
    // Neither activates the tab nor adds to activations, and does not check for a duplicate id.
    FakeTab &addTab(const QString &id, const QString &path)
    {
        m_tabs.push_back(std::make_unique<FakeTab>(id, path));
        return *m_tabs.back();
    }

    QString activeTabId;
    bool signedIn = true;
    bool desktopShell = false;
    bool reusable = false;
    bool acceptAuthenticatedSession = true;
    unsigned long long currentGeneration = 1;
    std::optional<PendingActivation> pending;
    std::vector<std::pair<QString, QString>> activations;
    std::vector<unsigned long long> recordedGenerations;
    std::vector<std::pair<QString, bool>> uiPrefs;
    int composerReplays = 0;
    int backs = 0;
    int forwards = 0;

private:
    // Held by pointer, so references from addTab() stay valid when the vector grows.
    std::vector<std::unique_ptr<FakeTab>> m_tabs;
};

} // namespace zelm::tabhost::testing
