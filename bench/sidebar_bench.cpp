// The sidebar with 5,000 threads in an offscreen render loop: scrolling the
// pinned list and switching a filter over the recents, one frame each.
// Counters: the slowest frame and the frames over 16 ms (none expected).
#include "sidebar/SidebarModel.h"
#include "sidebar/SidebarThreadPrefs.h"
#include "sidebar/views/SidebarListView.h"
#include "sidebar/views/SidebarView.h"

#include "core/ServiceRoot.h"
#include "core/SystemScheduler.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <ctime>
#include <memory>

using namespace zelm;
using namespace zelm::sidebar;

namespace {

constexpr int threadCount = 5000;

// Builds one list of 5,000. The strides 3, 7, 11 and 13 share no factor, so the flags overlap in
// many mixes: thread 0 has all four, thread 21 is an unread task, thread 1 is plain. The prefix
// keeps the ids of two lists apart ("r21", "p21").
std::vector<SidebarThread> makeThreads(const char *prefix)
{
    std::vector<SidebarThread> threads;
    threads.reserve(threadCount);
    for (int i = 0; i < threadCount; ++i) {
        SidebarThread t;
        t._id = QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i);
        t.title = QStringLiteral("Conversation number %1 about something long enough to elide").arg(i);
        t.isUnread = i % 3 == 0;
        t.isTask = i % 7 == 0;
        t.isRecording = i % 11 == 0;
        if (i % 13 == 0)
            t.origin = QStringLiteral("slack");
        threads.push_back(std::move(t));
    }
    return threads;
}

struct Stage {
    SidebarThreadPrefs prefs;
    std::unique_ptr<SidebarModel> model;
    std::unique_ptr<SidebarView> view;
    QImage frame;

    Stage()
    {
        prefs.setShowRecents(true);
        model = std::make_unique<SidebarModel>(SidebarModel::Dependencies{}, prefs, Scheduler::system());
        view = std::make_unique<SidebarView>(*model, SidebarView::Actions{});
        view->resize(SidebarView::idealWidth, 800);
        view->show();
        model->stopSubscriptions();
        model->applyThreads(makeThreads("r"), makeThreads("p"));
        QCoreApplication::processEvents();
        // Sized in device pixels: at a ratio of 2 the 800-high view gets 1600 rows. Setting the
        // same ratio on the image lets the painter keep working in the view's own coordinates.
        frame = QImage(view->size() * view->devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
        frame.setDevicePixelRatio(view->devicePixelRatio());
    }

    void render()
    {
        // Events posted by the scroll or filter change run first, so their cost falls inside the
        // measured frame and their result is in the picture.
        QCoreApplication::processEvents();
        QPainter painter(&frame);
        view->render(&painter);
    }

    QScrollBar *scrollBar() const
    {
        return view->findChild<QScrollArea *>()->verticalScrollBar();
    }
};

Stage &stage()
{
    // Built on the first call, outside the timed loops, and shared by both benchmarks, so scroll
    // position and filter carry over from one run to the next. It needs the QApplication to exist,
    // and is never deleted, so no widget is destroyed after the application has gone.
    static Stage *s = new Stage;
    return *s;
}

// This thread's processor time: a loaded machine's waits are not the frame's work.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Frames {
    double slowest = 0;
    double slowestCpu = 0;
    int over = 0;
    int overCpu = 0;

    template <class F>
    void measure(F &&frame)
    {
        QElapsedTimer timer;
        timer.start();
        const double cpu = threadCpuMs();
        frame();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        const double cpuMs = threadCpuMs() - cpu;
        slowest = std::max(slowest, ms);
        slowestCpu = std::max(slowestCpu, cpuMs);
        // Exactly 16 ms does not count as over. A frame of 17 ms that used 9 ms of processor time
        // raises only the wall-clock count.
        over += ms > 16 ? 1 : 0;
        overCpu += cpuMs > 16 ? 1 : 0;
    }
    void report(benchmark::State &state) const
    {
        state.counters["slowest_frame_ms"] = slowest;
        state.counters["frames_over_16ms"] = over;
        state.counters["slowest_frame_cpu_ms"] = slowestCpu;
        state.counters["frames_over_16ms_cpu"] = overCpu;
    }
};

void BM_SidebarScroll5000(benchmark::State &state)
{
    Stage &s = stage();
    QScrollBar *bar = s.scrollBar();
    Frames frames;
    int position = 0;
    for (auto _ : state) {
        frames.measure([&] {
            // Steps 48 and wraps before the end: with a maximum of 1000, 960 goes to 8. The floor
            // of 1 avoids a modulo by zero when nothing can scroll.
            position = (position + 48) % std::max(1, bar->maximum());
            bar->setValue(position);
            s.render();
        });
    }
    frames.report(state);
}
BENCHMARK(BM_SidebarScroll5000)->Unit(benchmark::kMillisecond);

void BM_SidebarFilter5000(benchmark::State &state)
{
    Stage &s = stage();
    Frames frames;
    bool read = true;
    for (auto _ : state) {
        frames.measure([&] {
            // Flipped before use, so every frame after the first changes the filter from the one
            // before.
            read = !read;
            s.prefs.setFilterRead(read);
            s.render();
        });
    }
    frames.report(state);
}
BENCHMARK(BM_SidebarFilter5000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Must come before the QApplication, which picks its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ServiceRoot root;
    benchmark::Initialize(&argc, argv);
    // Initialize has taken the flags it knows out of argv, so a mistyped one is still there and
    // ends the run with 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
