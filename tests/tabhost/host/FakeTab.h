/*
 * Stands in for a real tab: commands from the host are counted or appended to public fields, which
 * tests read directly. The state the host asks for, such as path, load time and pending commands,
 * comes from plain fields that tests can set. Visibility is the exception, as it goes through a
 * DocumentVisibilityPush and records only the scripts that this yields.
 */
#pragma once

#include "tabhost/host/HostedTab.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace zelm::tabhost::test {

// A tab that records what the host asks of it.
class FakeTab final : public HostedTab {
public:
    FakeTab(QString id, QString path, WallTime loadedAt) : m_id(std::move(id)), m_path(std::move(path)), loadedAt(loadedAt) {}

    QString id() const override { return m_id; }
    QString path() const override { return m_path; }
    // Changes only the stored path. A navigation is counted separately when the host calls
    // navigateIfNeeded().
    void setPath(const QString &path) override { m_path = path; }
    void navigateIfNeeded() override { ++navigations; }
    void prepareForRemoval() override { ++preparedForRemoval; }
    void goBack() override { ++backs; }
    void goForward() override { ++forwards; }
    void reload(const QString &reason) override { reloads.push_back(reason); }
    void requestOptionalReload(const QString &reason, const std::optional<QString> &documentID) override
    {
        // The two lists grow together, so the same index gives the reason and the document of one
        // request.
        optionalReloads.push_back(reason);
        optionalReloadDocuments.push_back(documentID);
    }
    void openComposerOverlay(const std::optional<QString> &view, const std::optional<QString> &initialInput) override
    {
        composerOverlays.push_back({view, initialInput});
    }
    void openCommandPalette(const std::optional<QString> &query) override { commandPalettes.push_back(query); }
    void openCreateTeam() override { ++createTeams; }
    void setUiPref(const QString &key, bool value) override { uiPrefs.push_back({key, value}); }
    void applyTheme(const QString &theme) override { themes.push_back(theme); }
    bool hasPendingDesktopCommands() const override { return pendingCommands; }
    void setDocumentHidden(bool hidden) override
    {
        // An empty result means there is nothing to send, so pushedScripts can hold fewer entries
        // than there were calls.
        if (auto script = visibility.push(hidden))
            pushedScripts.push_back(*script);
    }
    WallTime lastFullLoadAt() const override { return loadedAt; }
    void refreshRecordingStateBridge() override { ++recordingRefreshes; }
    // The tab keeps ownership. The pointer is valid only as long as the tab lives.
    QWidget *view() const override { return m_view.get(); }

    // A new main document committed.
    void commitDocument() { visibility.invalidate(); }

    QString m_id;
    QString m_path;
    WallTime loadedAt;
    int navigations = 0;
    int preparedForRemoval = 0;
    int backs = 0;
    int forwards = 0;
    int createTeams = 0;
    int recordingRefreshes = 0;
    bool pendingCommands = false;
    std::vector<QString> reloads;
    std::vector<QString> optionalReloads;
    std::vector<std::optional<QString>> optionalReloadDocuments;
    std::vector<std::pair<std::optional<QString>, std::optional<QString>>> composerOverlays;
    std::vector<std::optional<QString>> commandPalettes;
    std::vector<std::pair<QString, bool>> uiPrefs;
    std::vector<QString> themes;
    std::vector<QString> pushedScripts;
    DocumentVisibilityPush visibility;
    // Being a widget, it needs a running QApplication before a tab is made. A Qt parent deletes
    // its children, so a parent has to release this view before it is destroyed itself.
    std::unique_ptr<QWidget> m_view = std::make_unique<QWidget>();
};

} // namespace zelm::tabhost::test
