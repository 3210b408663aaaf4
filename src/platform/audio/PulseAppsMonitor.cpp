/*
 * Records each other application's playback stream on the default output separately and adds them
 * up into one mono stream paced by the steady clock. Server events lead to follow() or drop(),
 * which add and remove entries in m_sources. Each stream's read callback queues its samples and
 * calls mix(), which works out how many frames are due and has deliver() sum them and hand them
 * on. Once start() has returned, this work happens on the mainloop's thread, so the queues need no
 * lock of their own. suspend() and resume() only flip an atomic flag that mix() and drop() read.
 */
#include "platform/audio/PulseAppsMonitor.h"

#include "core/Logger.h"

#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace zelm::platform {

namespace {

const Logger logger("audio");

// A null context has no error number of its own, so it is reported as an unknown error.
QString serverError(pa_context *context)
{
    return QString::fromUtf8(pa_strerror(context ? pa_context_errno(context) : PA_ERR_UNKNOWN));
}

// The parent of `pid` from /proc, or 0.
long parentOf(long pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // "pid (name) state ppid ...": the name may hold spaces and brackets.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return 0;
    // With "42 (a b) S 7 ..." the text from close + 2 is "S 7 ...", so fields[0] is the state and
    // fields[1] the parent, 7. Counting fields from the start of the line would go wrong at the
    // space inside the name.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLong() : 0;
}

} // namespace

// One other application's playback stream, monitored on its own.
struct PulseAppsMonitor::Source {
    // The stream callbacks receive only the Source, and this leads them back to the monitor's
    // mix().
    PulseAppsMonitor *owner = nullptr;
    std::uint32_t sinkInput = PA_INVALID_INDEX;
    // The output the stream was on when it was followed; follow() compares it to notice a move.
    std::uint32_t sink = PA_INVALID_INDEX;
    pa_stream *stream = nullptr;
    // Samples received but not yet mixed, oldest first. The stream is mono, so one float is one
    // frame.
    std::vector<float> queue;
    // Whether the stream takes part in the mix: set once primeFrames are queued, cleared when the
    // queue runs dry.
    bool primed = false;
    // Set by streamChanged(); the entry is then removed by mix() or replaced by follow().
    bool ended = false;
};

PulseAppsMonitor::PulseAppsMonitor(AudioFramesCallback onFrames, AudioStreamEndedCallback onEnded)
    : m_onFrames(std::move(onFrames)), m_onEnded(std::move(onEnded))
{
}

PulseAppsMonitor::~PulseAppsMonitor() { stop(); }

bool PulseAppsMonitor::isOwnProcess(long pid)
{
    const long self = long(::getpid());
    if (pid == self)
        return true;
    // The web engine's helper processes play the pages' sound; anything
    // else we started (a browser, a player) is another application.
    QFile name(QStringLiteral("/proc/%1/comm").arg(pid));
    // Linux keeps at most 15 characters of a process name in comm, so "QtWebEngineProcess" shows
    // up cut to this prefix.
    if (!name.open(QIODevice::ReadOnly) || !name.readAll().startsWith("QtWebEngineProc"))
        return false;
    // Helpers may be started by other helpers, so the walk goes up through the parents: from 300
    // to 200 to 100 is a match in two steps if we are 100. It gives up at pid 1, at the 0 that
    // parentOf() returns on failure, or after 16 steps.
    for (int depth = 0; depth < 16 && pid > 1; ++depth) {
        pid = parentOf(pid);
        if (pid == self)
            return true;
    }
    return false;
}

// Blocks until the server has accepted or refused the connection, so a failure comes back through
// `error` and not through m_onEnded. The streams themselves are found later, by callbacks.
bool PulseAppsMonitor::start(QString *error)
{
    if (m_started)
        return true;
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop) {
        if (error)
            *error = QStringLiteral("The sound server connection could not be set up");
        return false;
    }
    pa_threaded_mainloop_set_name(m_loop, "system-audio");
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Zelm Assistant");
    pa_context_set_state_callback(m_context, &PulseAppsMonitor::contextChanged, this);
    if (!m_context || pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        if (error)
            *error = serverError(m_context);
        release();
        return false;
    }
    // The lock is taken before the loop's thread starts, so that no state change can slip in
    // between reading the state below and waiting for the next one.
    pa_threaded_mainloop_lock(m_loop);
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        pa_threaded_mainloop_unlock(m_loop);
        if (error)
            *error = QStringLiteral("The sound server connection could not be started");
        release();
        return false;
    }
    // A wake-up only says that something changed, so the state is read afresh each time round.
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            if (error)
                *error = serverError(m_context);
            pa_threaded_mainloop_unlock(m_loop);
            release();
            return false;
        }
        // Gives up the lock while asleep, which lets the loop's thread run contextChanged(), and
        // holds it again on return.
        pa_threaded_mainloop_wait(m_loop);
    }
    // Subscribing comes before the first look at the output, so a stream that appears in between
    // is still announced.
    pa_context_set_subscribe_callback(m_context, &PulseAppsMonitor::sinkInputEvent, this);
    const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SERVER);
    // Nobody waits for the outcome. Dropping our reference does not cancel the request.
    if (pa_operation *subscribing = pa_context_subscribe(m_context, mask, nullptr, nullptr))
        pa_operation_unref(subscribing);
    // Events tell only of changes; streams already playing are found through the listing that
    // follows this answer.
    lookForDefaultOutput();
    // From here on a lost connection is reported through m_onEnded; before, start() returns it
    // itself.
    m_started = true;
    pa_threaded_mainloop_unlock(m_loop);
    return true;
}

bool PulseAppsMonitor::suspend(QString *)
{
    // The streams stay connected and go on being read; mix() throws their samples away while this
    // is set.
    m_suspended.store(true);
    return true;
}

bool PulseAppsMonitor::resume(QString *)
{
    // Every queue was emptied during the pause, so a stream is heard again only after it has
    // gathered a new margin of primeFrames.
    m_suspended.store(false);
    return true;
}

// Must not be called from one of the callbacks: stopping the loop waits for the very thread they
// run on.
void PulseAppsMonitor::stop()
{
    if (!m_loop)
        return;
    if (m_started) {
        pa_threaded_mainloop_lock(m_loop);
        // Makes the callbacks return early and keeps drop() from delivering leftovers while the
        // loop winds down.
        m_stopping = true;
        // The lock has to be released before the loop is stopped, or its thread could never
        // finish.
        pa_threaded_mainloop_unlock(m_loop);
    }
    // With the loop stopped no callback runs any more.
    pa_threaded_mainloop_stop(m_loop);
    release();
}

// Takes down whatever exists, so start() can also use it after failing halfway. Streams go before
// the context and the context before the loop, since each depends on the next.
void PulseAppsMonitor::release()
{
    for (auto &[index, source] : m_sources) {
        if (source->stream) {
            // The callbacks are removed first, because disconnecting changes the stream's state
            // and would otherwise call back with a Source that is about to be destroyed.
            pa_stream_set_read_callback(source->stream, nullptr, nullptr);
            pa_stream_set_state_callback(source->stream, nullptr, nullptr);
            pa_stream_disconnect(source->stream);
            pa_stream_unref(source->stream);
        }
    }
    m_sources.clear();
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    if (m_loop) {
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }
    m_started = false;
}

void PulseAppsMonitor::contextChanged(pa_context *context, void *self)
{
    auto *monitor = static_cast<PulseAppsMonitor *>(self);
    // Wakes start(), which may be waiting for this change.
    pa_threaded_mainloop_signal(monitor->m_loop, 0);
    const pa_context_state_t state = pa_context_get_state(context);
    if (!monitor->m_started || monitor->m_stopping || monitor->m_endReported || PA_CONTEXT_IS_GOOD(state))
        return;
    // Set before the callback, so that a further bad state is not reported a second time.
    monitor->m_endReported = true;
    if (monitor->m_onEnded)
        monitor->m_onEnded(serverError(context));
}

void PulseAppsMonitor::sinkInputEvent(pa_context *context, pa_subscription_event_type_t type, std::uint32_t index,
                                      void *self)
{
    auto *monitor = static_cast<PulseAppsMonitor *>(self);
    if (monitor->m_stopping)
        return;
    // The event packs what it is about and what happened to it into one value, so each part is
    // masked out separately.
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        // The default output may have changed.
        monitor->lookForDefaultOutput();
        return;
    }
    if (facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT)
        return;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        monitor->drop(index);
        return;
    }
    // New, or changed (moved to another output, say): look again.
    if (pa_operation *asking = pa_context_get_sink_input_info(context, index, &PulseAppsMonitor::sinkInputListed, self))
        pa_operation_unref(asking);
}

void PulseAppsMonitor::lookForDefaultOutput()
{
    // The server resolves this special name to its current default. The answer arrives later in
    // defaultOutputFound().
    if (pa_operation *asking = pa_context_get_sink_info_by_name(m_context, "@DEFAULT_SINK@", &PulseAppsMonitor::defaultOutputFound, this))
        pa_operation_unref(asking);
}

void PulseAppsMonitor::defaultOutputFound(pa_context *context, const pa_sink_info *info, int eol, void *self)
{
    auto *monitor = static_cast<PulseAppsMonitor *>(self);
    // The answer comes as one call with the info and a closing call with eol set, or eol alone on
    // an error. Server events also come for other changes, and an unchanged index ends the matter
    // here. The first answer differs from the initial PA_INVALID_INDEX and so passes.
    if (eol || !info || monitor->m_stopping || info->index == monitor->m_defaultOutput)
        return;
    monitor->m_defaultOutput = info->index;
    // Every stream is judged again against the new output.
    if (pa_operation *listing = pa_context_get_sink_input_info_list(context, &PulseAppsMonitor::sinkInputListed, self))
        pa_operation_unref(listing);
}

void PulseAppsMonitor::sinkInputListed(pa_context *, const pa_sink_input_info *info, int eol, void *self)
{
    auto *monitor = static_cast<PulseAppsMonitor *>(self);
    if (eol || !info || monitor->m_stopping)
        return;
    monitor->follow(*info);
}

// Brings m_sources into line with one playback stream: added, left alone, replaced or dropped. It
// can be called repeatedly for the same stream, which happens with each change event and each new
// listing.
void PulseAppsMonitor::follow(const pa_sink_input_info &info)
{
    // A stream may carry no process id; it then counts as another application's.
    const char *pid = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
    // What the default output plays, as its whole monitor would give it.
    if (info.sink != m_defaultOutput || (pid && isOwnProcess(std::strtol(pid, nullptr, 10)))) {
        drop(info.index);
        return;
    }
    // Change events also come for things like volume. Reopening a healthy stream for those would
    // lose its queue and margin.
    if (const auto found = m_sources.find(info.index); found != m_sources.end()) {
        if (found->second->sink == info.sink && !found->second->ended)
            return;
        drop(info.index);
    }
    // The server converts each stream to this one format, which is what lets deliver() add the
    // queues sample by sample.
    pa_sample_spec format{};
    format.format = PA_SAMPLE_FLOAT32LE;
    format.rate = rate;
    format.channels = 1;
    pa_stream *stream = pa_stream_new(m_context, "System audio", &format, nullptr);
    if (!stream) {
        logger.warning(QStringLiteral("An application's sound cannot be followed: %1").arg(serverError(m_context)));
        return;
    }
    auto source = std::make_unique<Source>();
    source->owner = this;
    source->sinkInput = info.index;
    source->sink = info.sink;
    source->stream = stream;
    // Has to be set before connecting; it narrows the recording to this one playback stream
    // instead of the whole output.
    pa_stream_set_monitor_stream(stream, info.index);
    // The raw pointer stays good when `source` moves into the map below, since only the ownership
    // moves and not the object.
    pa_stream_set_read_callback(stream, &PulseAppsMonitor::readable, source.get());
    pa_stream_set_state_callback(stream, &PulseAppsMonitor::streamChanged, source.get());
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = std::uint32_t(-1);
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = std::uint32_t(-1);
    // 48000 / 50 = 960 frames of 4 bytes, 3840 bytes. The fields at -1 leave the choice to the
    // server.
    attr.fragsize = std::uint32_t(rate / 50 * sizeof(float)); // 20 ms
    // No device: the server takes the monitor of the stream's own output.
    if (pa_stream_connect_record(stream, nullptr, &attr,
                                 pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY))
        < 0) {
        logger.warning(QStringLiteral("An application's sound cannot be followed: %1").arg(serverError(m_context)));
        // `source` dies on return, so the stream must not keep pointing to it.
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        return;
    }
    m_sources[info.index] = std::move(source);
}

// An unknown index is ignored, as follow() also calls this for streams that were never taken up.
void PulseAppsMonitor::drop(std::uint32_t sinkInput)
{
    const auto found = m_sources.find(sinkInput);
    if (found == m_sources.end())
        return;
    Source &source = *found->second;
    // What is queued of a stream that ended still plays: its last margin
    // would otherwise be lost.
    if (!m_stopping && !m_suspended.load() && !source.queue.empty()) {
        // deliver() skips streams that are not primed, and this one may hold less than the margin.
        source.primed = true;
        deliver(qint64(source.queue.size()));
    }
    // Removed before the Source is erased, as both callbacks hold a pointer to it.
    pa_stream_set_read_callback(source.stream, nullptr, nullptr);
    pa_stream_set_state_callback(source.stream, nullptr, nullptr);
    pa_stream_disconnect(source.stream);
    pa_stream_unref(source.stream);
    m_sources.erase(found);
}

void PulseAppsMonitor::streamChanged(pa_stream *stream, void *source)
{
    // Ended by the server (its stream went or moved): forgotten at the
    // next look at the streams, not from inside its own callback.
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        static_cast<Source *>(source)->ended = true;
}

void PulseAppsMonitor::readable(pa_stream *stream, std::size_t, void *opaque)
{
    auto *source = static_cast<Source *>(opaque);
    for (;;) {
        const void *data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            break;
        // A hole in the stream is silence.
        const std::size_t frames = bytes / sizeof(float);
        // A hole comes as a null pointer with a length. Queuing zeros for it keeps the later
        // samples at their right place in time.
        if (data) {
            const auto *samples = static_cast<const float *>(data);
            source->queue.insert(source->queue.end(), samples, samples + frames);
        } else {
            source->queue.insert(source->queue.end(), frames, 0.0f);
        }
        // Moves on to the next fragment; without it, peek would return the same one again. Holes
        // need it too.
        pa_stream_drop(stream);
    }
    // Arriving data is what drives the mixing, there is no timer. With no stream sending, nothing
    // is delivered.
    source->owner->mix();
}

void PulseAppsMonitor::mix()
{
    // The ended streams go first; none of them is the one reading now.
    for (auto it = m_sources.begin(); it != m_sources.end();) {
        if (it->second->ended) {
            const std::uint32_t index = it->first;
            // Step on before drop() erases the entry; the map's other iterators stay valid.
            ++it;
            drop(index);
        } else {
            ++it;
        }
    }
    // Real time decides how much comes out: the streams are summed frame
    // by frame, each at its own place in time, never one after another.
    const auto now = std::chrono::steady_clock::now();
    if (!m_clockRunning) {
        m_clockStart = now;
        m_written = 0;
        m_clockRunning = true;
    }
    // The total owed since the clock started: 250,000 µs give 12,000 frames. Counting from the
    // start keeps the rounding of single calls from adding up.
    const qint64 due = std::chrono::duration_cast<std::chrono::microseconds>(now - m_clockStart).count() * rate / 1'000'000;
    bool anyPrimed = false;
    qint64 backlog = 0;
    for (auto &[index, source] : m_sources) {
        if (!source->primed && qsizetype(source->queue.size()) >= primeFrames)
            source->primed = true;
        if (source->primed) {
            anyPrimed = true;
            // How far the fullest queue exceeds its margin. With 30,000 frames queued this is
            // 25,200, above the limit of 24,000 - 4,800 = 19,200, so at least that many go out and
            // at most the margin remains.
            backlog = std::max(backlog, qint64(source->queue.size()) - primeFrames);
        }
    }
    qint64 frames = due - m_written;
    // Advanced even when nothing is delivered, so a silent stretch does not come out later as one
    // long burst.
    m_written = due;
    if (m_suspended.load()) {
        for (auto &[index, source] : m_sources) {
            source->queue.clear();
            source->primed = false;
        }
        return;
    }
    // A stream ahead of our clock (it came in a burst, or its clock runs
    // fast) catches up: nothing of it is lost.
    if (backlog > maxQueuedFrames - primeFrames)
        frames = std::max(frames, backlog);
    if (anyPrimed && frames > 0)
        deliver(frames);
}

// `frames` must be positive. A stream with fewer queued adds what it has and is silent for the
// rest: 500 of 960 fill the first 500.
void PulseAppsMonitor::deliver(qint64 frames)
{
    std::vector<float> out(std::size_t(frames), 0.0f);
    for (auto &[index, source] : m_sources) {
        if (!source->primed)
            continue;
        const std::size_t taken = std::min(out.size(), source->queue.size());
        for (std::size_t i = 0; i < taken; ++i)
            out[i] += source->queue[i];
        source->queue.erase(source->queue.begin(), source->queue.begin() + qsizetype(taken));
        // Run dry (paused, or its sound ended): it waits for a margin again.
        if (source->queue.empty())
            source->primed = false;
    }
    // Sums can leave the range: 0.8 + 0.5 = 1.3 becomes 1.0.
    for (float &sample : out)
        sample = std::clamp(sample, -1.0f, 1.0f);
    if (m_onFrames)
        m_onFrames(out.data(), qsizetype(out.size()));
}

} // namespace zelm::platform
