#include "app/StandIns.h"

#include <QStringList>

#include <array>

namespace zelm {

namespace {

// Keep one subsystem per line; the order is the log's.
constexpr std::array entries{
    // Quit, launch, activation and resume (app/lifecycle: QuitController, AppDelegate).
    StandIns::Entry{"recording session (quit, launch, activation)", "RecordingSession::None: never recording, recorder idle"},
    StandIns::Entry{"voice call panel (quit, activation)", "VoicePanelControl::Absent: no call"},
    StandIns::Entry{"global shortcuts, search and quick-launch panels (launch, activation)",
                    "AppDelegate hooks left empty: no shortcut recheck, opened files kept unread"},
    // The main window.
    StandIns::Entry{"settings window", "none: a request from the page or the shell is logged and dropped"},
    // The tray item (app/tray: TrayController::shared).
    StandIns::Entry{"tray recording controls", "TrayRecording::Absent: idle, commands dropped"},
    StandIns::Entry{"tray voice panel", "TrayVoicePanel::Absent: no call"},
    // What web view pages ask of native services (webview: WebViewTabServices defaults).
    StandIns::Entry{"sidebar and quick-launch panel from the page",
                    "bridge actions dropped (sidebarThreads, toggleSpotlightPanel)"},
    StandIns::Entry{"recorder from the page", "recorder idle, recorder commands dropped"},
    StandIns::Entry{"dictation into the web composer", "no dictation target, start and stop dropped"},
    StandIns::Entry{"voice panel in the page", "no voice panel main request, card presence dropped"},
};

} // namespace

std::span<const StandIns::Entry> StandIns::shipped() { return entries; }

QString StandIns::logLine()
{
    QStringList parts;
    for (const Entry &entry : entries)
        parts << QStringLiteral("%1 [%2]").arg(QString::fromUtf8(entry.subsystem), QString::fromUtf8(entry.standIn));
    return QStringLiteral("stand-ins in this build (%1): %2").arg(entries.size()).arg(parts.join(QStringLiteral("; ")));
}

} // namespace zelm
