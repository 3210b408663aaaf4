// From a key press to a visible panel: Alt+T typed through XTest on a
// private Xvfb, grabbed desktop-wide by the shortcut manager, whose summon
// handler shows a frameless Qt::Tool window (a stand-in for the
// quick-launch panel); timed until the X server has mapped and exposed it.
//
// Target: median under 50 ms.
#include "XTestKeyboard.h"

#include "core/UserDefaults.h"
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

void BM_HotkeyToVisiblePanel(benchmark::State &state)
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

    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel.resize(680, 420);
    panel.setStyleSheet(QStringLiteral("background: #f4f1ea;"));

    shortcuts::GlobalHotkeyManager::Dependencies deps;
    deps.defaults = &defaults;
    deps.capture = &capture;
    deps.grabber = &grabber;
    deps.hooks.isQuickLaunchVisible = [&] { return panel.isVisible(); };
    deps.hooks.toggleQuickLaunch = [&] { panel.setVisible(!panel.isVisible()); };
    shortcuts::GlobalHotkeyManager manager(std::move(deps));
    manager.start();
    if (!manager.holdsGlobalGrabs()) {
        state.SkipWithError("the summon combination could not be grabbed");
        return;
    }

    std::vector<double> samples;
    for (auto _ : state) {
        panel.hide();
        if (!pumpUntil([&] { return !panel.windowHandle() || !panel.windowHandle()->isExposed(); }, 2000)) {
            state.SkipWithError("the panel did not go away");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        keyboard.chord({QStringLiteral("Alt_L"), QStringLiteral("t")});
        if (!pumpUntil([&] { return panel.windowHandle() && panel.windowHandle()->isExposed(); }, 2000)) {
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
BENCHMARK(BM_HotkeyToVisiblePanel)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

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
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return 0;
}
