#pragma once

#include "core/Clock.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace zelm::tabhost {

// What the tab host needs of one web-application document (a web view tab).
// The web view tab implements it; tests fake it. Main thread.
class HostedTab {
public:
    virtual ~HostedTab() = default;

    virtual QString id() const = 0;
    virtual QString path() const = 0;
    // Records the path only; loading is navigateIfNeeded's.
    virtual void setPath(const QString &path) = 0;
    // Loads `path` unless the page already shows it.
    virtual void navigateIfNeeded() = 0;
    // Releases pending work before the host drops the tab.
    virtual void prepareForRemoval() = 0;

    virtual void goBack() = 0;
    virtual void goForward() = 0;
    // Reloads keeping the session; the reason is only logged.
    virtual void reload(const QString &reason) = 0;
    // Queues an optional reload with the desktop reload coordinator.
    virtual void requestOptionalReload(const QString &reason, const std::optional<QString> &documentID) = 0;

    virtual void openComposerOverlay(const std::optional<QString> &view, const std::optional<QString> &initialInput) = 0;
    virtual void openCommandPalette(const std::optional<QString> &query) = 0;
    virtual void openCreateTeam() = 0;
    virtual void setUiPref(const QString &key, bool value) = 0;
    // "system", "light" or "dark".
    virtual void applyTheme(const QString &theme) = 0;

    // A composer event or an in-page navigation not yet acknowledged.
    virtual bool hasPendingDesktopCommands() const = 0;
    // Pushes the hidden state to the page when it changed (see
    // DocumentVisibilityPush).
    virtual void setDocumentHidden(bool hidden) = 0;
    // When the document last finished a full load.
    virtual WallTime lastFullLoadAt() const = 0;
    // Re-sends the recording state to the page when its driver runs.
    virtual void refreshRecordingStateBridge() = 0;

    // The web view the tab container shows; owned by the tab.
    virtual QWidget *view() const = 0;
};

// Builds a tab that starts loading `path` at once, following the interface
// state for its shell.
using HostedTabFactory = std::function<std::shared_ptr<HostedTab>(const QString &id, const QString &path)>;

// The hidden state a tab last pushed to its page, so that only changes (and
// the first push after each new document) reach the page.
class DocumentVisibilityPush {
public:
    // Sets `__zelmDocumentHidden` and then dispatches "zelm:visibility".
    static QString script(bool hidden);

    // The script to evaluate, or nothing when the page already has `hidden`.
    std::optional<QString> push(bool hidden);
    // A new main document committed: the next push always goes out.
    void invalidate() { m_lastPushed.reset(); }
    std::optional<bool> lastPushed() const { return m_lastPushed; }

private:
    std::optional<bool> m_lastPushed;
};

} // namespace zelm::tabhost
