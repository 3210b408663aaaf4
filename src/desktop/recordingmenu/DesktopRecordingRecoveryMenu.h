#pragma once

#include "core/Clock.h"
#include "recording/playback/RecordingAudio.h"

#include <QHash>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QAction;

class QWidget;

namespace zelm::telemetry {
class CrashReporter;
}
namespace zelm::recording {
class LocalRecordingStore;
}

namespace zelm::desktop {

// The native pop-up listing recordings that still await upload, opened under
// a button of the page: per recording a submenu with an inline player,
// "Upload" (a fresh attempt) and "Delete". Everything goes through the
// recording store. Main thread.
class DesktopRecordingRecoveryMenu final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        recording::LocalRecordingStore *store = nullptr; // null: the shared store
        std::function<bool()> isSignedIn;                  // optional; empty: the app's session phase
        Scheduler *scheduler = nullptr;                    // null: the system scheduler
        recording::RecordingAudioOpener openAudio;       // optional; empty: WAV through Qt Multimedia
        telemetry::CrashReporter *reporter = nullptr;
        // Optional: shows the built menu at a global point and returns once it closed;
        // empty: QMenu::exec.
        std::function<void(QMenu &, QPoint)> present;
    };

    explicit DesktopRecordingRecoveryMenu(Dependencies dependencies, QObject *parent = nullptr);
    ~DesktopRecordingRecoveryMenu() override;

    static DesktopRecordingRecoveryMenu &shared();

    // Builds and shows the menu under the anchor (the page's message: "x",
    // "y", "width", "height" in the view's coordinates) and returns after it
    // closed; then calls `onDismiss`. Returns at once, calling nothing, when
    // no one is signed in, the view has no window, or the anchor is unusable.
    void show(QWidget *view, const QHash<QString, QString> &anchor, std::function<void()> onDismiss = {});
    void close();
    bool isShown() const { return m_menu != nullptr; }
    // The menu being shown, for the presenter.
    QMenu *menu() const { return m_menu; }

    void uploadRecording(QAction *sender);
    void deleteRecording(QAction *sender);

    static constexpr const char *menuTitle = "Recordings awaiting upload";
    static constexpr const char *emptyTitle = "No recordings awaiting upload";

private:
    recording::LocalRecordingStore &store() const;
    bool signedIn() const;
    std::optional<QString> actionableRecordingID(QAction *sender) const;
    // Not yet added to `menu`, which owns it.
    QAction *actionItem(QMenu &menu, const QString &title, const QString &iconName, const QString &id,
                        void (DesktopRecordingRecoveryMenu::*action)(QAction *));
    void build(QMenu &menu);

    Dependencies m_deps;
    QPointer<QMenu> m_menu;
};

} // namespace zelm::desktop
