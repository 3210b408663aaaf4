#pragma once

#include "sidebar/SidebarThreadPrefs.h"
#include "sidebar/views/SidebarButtonStyle.h"
#include "sidebar/views/SidebarRow.h"

#include "core/MissingDependencies.h"
#include "design/ColorScheme.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

#include <QDialog>
class QHBoxLayout;
class QLineEdit;
class QMenu;
#include <QMessageBox>
class QScrollArea;

namespace zelm {
class TrayRecording;
}

namespace zelm::sidebar {

class BetaPopoverCard;
class BetaPopoverVisibility;
class SidebarIconButton;
class SidebarListView;
class SidebarModel;
struct PinnedTask;
struct SidebarThread;

// The main window's native sidebar column: the header controls, the
// navigation rows, the Pinned and Recents sections and the footer with the
// account menu, drawn from a SidebarModel. Subscribes while on screen and
// cancels when it leaves. Main thread.
class SidebarView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 200;
    static constexpr int idealWidth = 240;
    static constexpr int maximumWidth = 320;

    struct Actions {
        // A web interface preference from the fixed list, to the active page.
        std::function<void(SidebarUiPref pref, bool value)> setUiPref;
        // Asks the page's composer overlay for a view ("threads", "tasks").
        std::function<void(const QString &view)> openComposerOverlay;
        std::function<void()> createDocument;
        std::function<void()> startRecording;
        std::function<void()> toggleSidebar;
        // An absolute http(s) address in the browser.
        std::function<void(const QUrl &url)> openExternal;
        // The stored theme ("system", "light", "dark") and storing one.
        std::function<QString()> theme;
        std::function<void(const QString &theme)> selectTheme;
        std::function<void()> createTeam;
        std::function<void()> signOut;
        std::function<void()> openFeedback;
        // Loads an https image; calls back on the main thread (a null
        // image when it fails). Not called for any other scheme.
        std::function<void(const QUrl &url, QObject *context, std::function<void(QImage)> done)> loadImage;
        // The product's public site, for the account menu's links.
        QUrl siteOrigin = QUrl(QStringLiteral("https://zelm.ai"));

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("SidebarView::Actions"))
                .require("setUiPref", setUiPref)
                .require("openComposerOverlay", openComposerOverlay)
                .require("createDocument", createDocument)
                .require("startRecording", startRecording)
                .require("toggleSidebar", toggleSidebar)
                .require("openExternal", openExternal)
                .require("theme", theme)
                .require("selectTheme", selectTheme)
                .require("createTeam", createTeam)
                .require("signOut", signOut)
                .require("openFeedback", openFeedback)
                .require("loadImage", loadImage)
                .names();
        }
    };

    SidebarView(SidebarModel &model, Actions actions, QWidget *parent = nullptr);
    ~SidebarView() override;

    SidebarModel &model() const { return m_model; }
    void setColorScheme(ColorScheme scheme);
    ColorScheme colorScheme() const { return m_scheme; }
    // The desktop's reduce motion and button shapes, for every button.
    void setAccessibility(SidebarAccessibility access);
    SidebarAccessibility accessibility() const { return m_access; }
    // The account button draws its outline at rest (button shapes).
    bool accountButtonShowsOutline() const;
    // The "needs attention" control, at the head of the header controls.
    void setAttentionWidget(QWidget *widget);
    // The "update ready" control, between the notifications button and the
    // toggle.
    void setUpdateIndicator(QWidget *widget);
    // The toggle's help text follows the collapsed state.
    void setCollapsed(bool collapsed);
    // The recording line below the header, shown while `recording` is not
    // idle: `status` (the recorder's dot and running time) first, then
    // pause or resume, stop, and "More" with "Delete recording". The view
    // takes `status`; `recording` outlives the view.
    void setRecording(TrayRecording &recording, QWidget *status);

    // Parts, for tests.
    SidebarListView *navigationList() const { return m_nav; }
    // The Pinned section, and the Recents section below it.
    SidebarListView *threadList() const { return m_threads; }
    SidebarListView *recentsList() const { return m_recents; }
    SidebarListView *footerList() const { return m_footer; }
    SidebarIconButton *notificationsButton() const { return m_bell; }
    SidebarIconButton *toggleButton() const { return m_toggle; }
    QWidget *accountButton() const { return m_account; }
    BetaPopoverVisibility *betaPopover() const { return m_beta; }
    QWidget *recordingLine() const { return m_recordingLine; }
    SidebarIconButton *recordingPauseButton() const { return m_recordingPause; }
    SidebarIconButton *recordingStopButton() const { return m_recordingStop; }
    SidebarIconButton *recordingMoreButton() const { return m_recordingMore; }
    QMenu *buildRecordingMenu();
    BetaPopoverCard *betaCard() const { return m_betaCard; }
    QDialog *renameDialog() const { return m_renameDialog; }
    // The empty space below the thread sections, which moves the window.
    QWidget *windowDragArea() const { return m_dragArea; }
    QMessageBox *deleteConfirmation() const { return m_deleteBox; }
    QMessageBox *errorAlert() const { return m_errorBox; }
    // The menus as they would open now (built afresh each time).
    QMenu *buildThreadMenu(const SidebarThread &thread, bool isPinned);
    QMenu *buildPinnedTaskMenu(const PinnedTask &task);
    QMenu *buildSectionMenu(bool recents);
    QMenu *buildNewMenu();
    QMenu *buildAccountMenu();
    // Opens the rename sheet or the delete confirmation for a thread.
    void requestRename(const SidebarThread &thread);
    void requestDelete(const SidebarThread &thread);

    QSize sizeHint() const override { return {idealWidth, 600}; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void scheduleRebuild();
    void rebuild();
    void rebuildNavigation();
    void rebuildThreads();
    void rebuildFooter();
    void refreshHeader();
    void refreshRecordingLine();
    void showError(const QString &message);
    void popUp(QMenu *menu, const QPoint &globalPos);
    void loadAvatar(const QString &url);
    QImage avatar(const std::optional<QString> &url) const;

    SidebarModel &m_model;
    Actions m_actions;
    ColorScheme m_scheme = ColorScheme::light;
    SidebarAccessibility m_access;
    bool m_collapsed = false;
    bool m_rebuildQueued = false;

    QHBoxLayout *m_header = nullptr;
    QPointer<QWidget> m_attention;
    QPointer<QWidget> m_updateIndicator;
    SidebarIconButton *m_bell = nullptr;
    SidebarIconButton *m_toggle = nullptr;
    QWidget *m_recordingLine = nullptr;
    SidebarIconButton *m_recordingPause = nullptr;
    SidebarIconButton *m_recordingStop = nullptr;
    SidebarIconButton *m_recordingMore = nullptr;
    QPointer<TrayRecording> m_recording;
    SidebarListView *m_nav = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_dragArea = nullptr;
    SidebarListView *m_threads = nullptr;
    SidebarListView *m_recents = nullptr;
    SidebarListView *m_footer = nullptr;
    QWidget *m_account = nullptr;
    BetaPopoverVisibility *m_beta = nullptr;
    BetaPopoverCard *m_betaCard = nullptr;
    QPointer<QDialog> m_renameDialog;
    QPointer<QMessageBox> m_deleteBox;
    QPointer<QMessageBox> m_errorBox;
    QHash<QString, QImage> m_avatars;
    // The Pinned section's rows as last built, and what they were built from.
    struct PinnedRows {
        quint64 revision = 0;
        QString path;
        QString effectivePath;
        bool shown = false;
        bool built = false;
    } m_pinnedRows;
    QSet<QString> m_avatarRequests;
};

} // namespace zelm::sidebar
