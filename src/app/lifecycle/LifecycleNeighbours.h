#pragma once

// What launch, activation and resume use of subsystems that live
// elsewhere; those a quit uses too come from the quit's own neighbours.
// Main thread, never throws.

#include "app/lifecycle/OpenedFiles.h"
#include "desktop/quit/QuitNeighbours.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace zelm::app {

// Launch and activation speak of the same neighbours as a quit.
using desktop::LocalRecordingQueue;
using desktop::OnboardingSheetQuit;
using desktop::RecordingSession;
using desktop::RestartQuit;
using desktop::TerminateReply;
using desktop::VoicePanelControl;

// The panels that take files opened with the application.
class OpenedFilesPanels {
public:
    virtual ~OpenedFilesPanels() = default;
    // The desktop shell's web search panel: local files as they are.
    virtual void openInSearchPanel(const QList<QUrl> &files) = 0;
    // The quick-launch panel: what was read of them, and what could not be.
    virtual void openInQuickLaunch(const OpenedFiles &opened) = 0;
};

// Foreground episodes of the engagement analytics.
class ForegroundEpisodes {
public:
    enum class Reason { coldForeground, warmResume };

    virtual ~ForegroundEpisodes() = default;
    virtual void beginForeground(Reason reason) = 0;
    virtual void endForeground() = 0;
    virtual QCoro::Task<void> persistPendingForegrounds() = 0;

    class None;
};

class ForegroundEpisodes::None final : public ForegroundEpisodes {
public:
    void beginForeground(Reason) override {}
    void endForeground() override {}
    QCoro::Task<void> persistPendingForegrounds() override { co_return; }
};

} // namespace zelm::app
