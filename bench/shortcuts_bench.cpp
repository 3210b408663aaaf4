// From a key press to a visible panel: Alt+T typed through XTest on a
// private Xvfb, grabbed desktop-wide by the shortcut manager, whose summon
// handler toggles the quick-launch panel (its window, views and data
// source, without a backend); timed until the X server has mapped and
// exposed it. Warm: the panel was hidden (it lost the keyboard); cold: it
// was closed (a row was chosen), so its window and views are built again.
//
// Target: median under 50 ms.
#include "XTestKeyboard.h"

#include "core/Clock.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "quicklaunch/panel/QuickLaunchPanel.h"
#include "quicklaunch/panel/QuickLaunchRecorder.h"
#include "quicklaunch/panel/QuickLaunchSearchPanel.h"
#include "platform/shortcuts/X11KeyGrabber.h"
#include "shortcuts/GlobalHotkeyManager.h"
#include "shortcuts/ShortcutCaptureState.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace zelm;

namespace {

QByteArray displayName;

bool pumpUntil(const std::function<bool()> &done, int capMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > capMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

QCoro::Task<std::vector<quicklaunch::SessionSearchHit>> noHits()
{
    co_return std::vector<quicklaunch::SessionSearchHit>{};
}

// A microphone that is always there: the bench measures the panel, not a prompt.
class GrantedMicrophone final : public quicklaunch::QuickLaunchMicrophone {
public:
    quicklaunch::MicrophoneAccess check() override { return quicklaunch::MicrophoneAccess::granted; }
    quicklaunch::MicrophoneAccess status() const override { return quicklaunch::MicrophoneAccess::granted; }
    void storeStatus(quicklaunch::MicrophoneAccess) override {}
    QCoro::Task<void> requestAccess() override { co_return; }
    void promptIfNeeded() override {}
    void dismissOnboarding() override {}
    bool showsOnboarding() const override { return false; }
    void openSettings() override {}
};

// No recording runs while the bench measures the panel's first frame.
class IdleRecorder final : public quicklaunch::QuickLaunchRecorder {
public:
    quicklaunch::RecorderState state() const override { return quicklaunch::RecorderState::idle; }
    double durationSeconds() const override { return 0; }
    bool canStart() const override { return false; }
    bool start(std::function<void()>, std::function<void(const QString &)>) override { return false; }
    void togglePause() override {}
    void stopAndUpload() override {}
    void cancel() override {}
    std::vector<quicklaunch::QuickLaunchRecording> recordings() const override { return {}; }
    void retryUpload(const QString &) override {}
    void discardRecording(const QString &) override {}
};

// The classic interface: no desktop shell, so no search panel is shown.
struct NoSearchPanel final : quicklaunch::QuickLaunchSearchPanel {
    bool isVisible() const override { return false; }
    void show() override {}
    void hide() override {}
    void tearDown() override {}
    void openFiles(const std::vector<quicklaunch::QuickLaunchPastedImage> &,
                   const std::vector<quicklaunch::QuickLaunchDroppedFile> &) override
    {
    }
    void startRecording() override {}
    void capture(platform::CaptureMode) override {}
};

void hotkeyToVisiblePanel(benchmark::State &state, bool cold)
{
    QTemporaryDir home;
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.json")));
    shortcuts::ShortcutCaptureState capture;
    platform::X11KeyGrabber grabber(displayName);
    test::XTestKeyboard keyboard(displayName);
    if (!grabber.isAvailable() || !keyboard.isOpen()) {
        state.SkipWithError("no X11 display");
        return;
    }

    quicklaunch::QuickLaunchPanel::Dependencies panelDeps;
    panelDeps.dataSource.client = []() -> realtime::ConvexClient * { return nullptr; };
    panelDeps.dataSource.defaults = &defaults;
    panelDeps.dataSource.scheduler = &Scheduler::system();
    panelDeps.dataSource.search = [](QString, int, CancellationToken) { return noHits(); };
    panelDeps.scheduler = &Scheduler::system();
    panelDeps.defaults = &defaults;
    GrantedMicrophone microphone;
    IdleRecorder recorder;
    NoSearchPanel searchPanel;
    quicklaunch::QuickLaunchPanel panel(std::move(panelDeps), microphone, recorder, searchPanel);
    auto exposed = [&] {
        return panel.window() && panel.window()->windowHandle() && panel.window()->windowHandle()->isExposed();
    };

    shortcuts::GlobalHotkeyManager::Dependencies deps;
    deps.defaults = &defaults;
    deps.capture = &capture;
    deps.grabber = &grabber;
    deps.hooks.isQuickLaunchVisible = [&] { return panel.isVisible(); };
    deps.hooks.toggleQuickLaunch = [&] { panel.toggle(); };
    shortcuts::GlobalHotkeyManager manager(std::move(deps));
    manager.start();
    if (!manager.holdsGlobalGrabs()) {
        state.SkipWithError("the summon combination could not be grabbed");
        return;
    }

    std::vector<double> samples;
    for (auto _ : state) {
        if (cold)
            panel.destroyPanel();
        else
            panel.hide();
        if (!pumpUntil([&] { return !exposed(); }, 2000)) {
            state.SkipWithError("the panel did not go away");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        keyboard.chord({QStringLiteral("Alt_L"), QStringLiteral("t")});
        if (!pumpUntil(exposed, 2000)) {
            state.SkipWithError("the panel did not show");
            return;
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1000);
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["median_ms"] = samples[samples.size() / 2];
        state.counters["p90_ms"] = samples[samples.size() * 9 / 10];
        state.counters["max_ms"] = samples.back();
    }
}

void BM_HotkeyToVisiblePanel(benchmark::State &state) { hotkeyToVisiblePanel(state, false); }
void BM_HotkeyToNewPanel(benchmark::State &state) { hotkeyToVisiblePanel(state, true); }
BENCHMARK(BM_HotkeyToVisiblePanel)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HotkeyToNewPanel)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // A display of our own: Xvfb prints the number it picked.
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                                        QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!xvfb.waitForStarted(10000) || !xvfb.waitForReadyRead(10000))
        return 2;
    displayName = ":" + xvfb.readLine().trimmed();
    ::setenv("DISPLAY", displayName.constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    {
        QApplication app(argc, argv);
        // The panel reaches the system scheduler through the root.
        ServiceRoot root;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return 0;
}
