/*
 * Plays the source side of an XDND drag by speaking the X protocol directly, on a thread and
 * connection of its own. The thread publishes the offered types and takes the selection, sends
 * enter and position, then waits for the target's status and, after a drop, for its finish.
 * Selection requests are answered inside those waits, since the target fetches data while the
 * source is waiting. Results gather in one outcome guarded by a mutex, and the done flag is raised
 * last.
 */
#include "XdndSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <poll.h>

namespace zelm::test {

namespace {

using Clock = std::chrono::steady_clock;
// Bounds one wait for a message, not the whole drag: waiting for the status and then for the
// finish can take 40 seconds together.
constexpr auto eventBound = std::chrono::seconds(20);

// xcb hands out replies and events as malloc'ed blocks, so they go back through free, not delete.
struct FreeReply {
    void operator()(void *reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Owns the X connection and caches the atoms it has interned. It has no lock, so it stays on the
// thread that made it.
class Connection {
public:
    explicit Connection(const QByteArray &display)
        : m_c(xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr))
    {
    }
    ~Connection() { xcb_disconnect(m_c); }
    xcb_connection_t *get() const { return m_c; }
    // xcb_connect does not return null on failure; the error shows only here, and the connection
    // object still has to be disconnected.
    bool ok() const { return !xcb_connection_has_error(m_c); }

    xcb_atom_t atom(const QByteArray &name)
    {
        auto found = m_atoms.find(name);
        if (found != m_atoms.end())
            return found->second;
        // The 0 asks the server to create the atom if it does not exist yet. Each new name costs a
        // round trip; later lookups come from the map.
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            m_c, xcb_intern_atom(m_c, 0, uint16_t(name.size()), name.constData()), nullptr));
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        m_atoms.emplace(name, atom);
        return atom;
    }

    QByteArray nameOf(xcb_atom_t atom)
    {
        // Names this side interned itself, such as the offered targets, are found here without
        // asking the server.
        for (const auto &[name, value] : m_atoms) {
            if (value == atom)
                return name;
        }
        Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(m_c, xcb_get_atom_name(m_c, atom), nullptr));
        return reply ? QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()))
                     : QByteArray();
    }

    void send(xcb_window_t to, xcb_atom_t type, std::initializer_list<uint32_t> data)
    {
        xcb_client_message_event_t event;
        // Slots the caller leaves out stay zero. A client message of format 32 has five slots, so
        // `data` may hold at most five values.
        std::memset(&event, 0, sizeof(event));
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = to;
        event.type = type;
        int i = 0;
        for (uint32_t value : data)
            event.data.data32[i++] = value;
        xcb_send_event(m_c, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        xcb_flush(m_c);
    }

    // The next event, or null at the deadline (or when the connection broke).
    std::unique_ptr<xcb_generic_event_t, FreeReply> next(Clock::time_point deadline)
    {
        for (;;) {
            // The queue comes before the socket: waiting for a reply may already have read events
            // into xcb's queue, and poll() on the descriptor would not report those.
            if (xcb_generic_event_t *event = xcb_poll_for_event(m_c))
                return std::unique_ptr<xcb_generic_event_t, FreeReply>(event);
            if (!ok())
                return nullptr;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return nullptr;
            // Sleeps in slices of at most 100 ms, then looks at the queue, the connection and the
            // deadline again: with 250 ms left it waits 100, 100 and then about 50.
            pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
            ::poll(&fd, 1, int(std::min<long long>(left, 100)));
        }
    }

private:
    xcb_connection_t *m_c;
    std::map<QByteArray, xcb_atom_t> m_atoms;
};

QByteArray propertyOf(Connection &c, xcb_window_t window, xcb_atom_t property)
{
    // The length is counted in 32-bit units, so 4096 reads up to 16384 bytes. The 0 before the
    // window keeps the property in place after reading.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c.get(), xcb_get_property(c.get(), 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr));
    if (!reply)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // A short write counts as a failure too. The folder must exist already, as QFile does not
    // create it.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

XdndSource::XdndSource(DragOffer offer, QString display) : m_offer(std::move(offer)), m_display(std::move(display)) {}

XdndSource::~XdndSource()
{
    // The flag ends the serving loop between events. The join must follow, because the thread uses
    // this object's members and destroying a joinable std::thread terminates the program. Without
    // a drag there is nothing to join.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void XdndSource::drag(quint32 window, QPoint at)
{
    // Call this once per object: only the destructor joins, and assigning over a thread that is
    // still joinable terminates the program.
    m_thread = std::thread([this, window, at] { run(window, at); });
}

DragOutcome XdndSource::outcome() const
{
    // Returns a copy taken under the lock, so it can be read while the drag is still running.
    std::lock_guard lock(m_mutex);
    return m_outcome;
}

void XdndSource::run(quint32 target, QPoint at)
{
    Connection c(m_display.toLocal8Bit());
    // Takes the mutex itself, so it must not be called with the lock held. A later failure
    // replaces an earlier one.
    auto fail = [this](const QString &why) {
        std::lock_guard lock(m_mutex);
        m_outcome.failure = why;
    };
    if (!c.ok()) {
        fail(QStringLiteral("no X connection"));
        m_done = true;
        return;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
    const xcb_window_t source = xcb_generate_id(c.get());
    // The window is never mapped; it serves as the source's address for messages, properties and
    // selection ownership.
    xcb_create_window(c.get(), 0, source, screen->root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);

    const xcb_atom_t directSave = c.atom("XdndDirectSave0");
    QList<xcb_atom_t> types;
    for (const auto &[name, data] : m_offer.targets)
        types.append(c.atom(name));
    if (m_offer.directSave) {
        types.append(directSave);
        const QByteArray &name = m_offer.directSave->suggestedName;
        // The suggested name waits on the source window for the target to read. The target later
        // replaces this same property with the full address.
        xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, source, directSave, c.atom("text/plain"), 8,
                            uint32_t(name.size()), name.constData());
    }
    xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, source, c.atom("XdndTypeList"), XCB_ATOM_ATOM, 32,
                        uint32_t(types.size()), types.constData());
    const xcb_atom_t selection = c.atom("XdndSelection");
    // Ownership and the type list are in place before XdndEnter goes out, because the target may
    // read both as soon as it gets that message.
    xcb_set_selection_owner(c.get(), source, selection, XCB_CURRENT_TIME);

    auto type = [&](int i) { return i < types.size() ? types[i] : xcb_atom_t(XCB_ATOM_NONE); };
    // The top byte carries protocol version 5 and bit 0 tells the target to read XdndTypeList,
    // giving 0x05000001. The first three types travel along, padded with None when fewer are
    // offered.
    c.send(target, c.atom("XdndEnter"), {source, (5u << 24) | 1u, type(0), type(1), type(2)});
    // Root coordinates are packed with x in the high half: (300, 200) becomes 0x012C00C8.
    c.send(target, c.atom("XdndPosition"),
           {source, 0, (uint32_t(at.x()) << 16) | uint32_t(at.y()), XCB_CURRENT_TIME, c.atom("XdndActionCopy")});

    QString afterFolder; // where a save after the drag goes
    auto answerRequest = [&](const xcb_selection_request_event_t *request) {
        const QByteArray name = c.nameOf(request->target);
        // Old clients may leave the property empty; the convention is then to use the target atom
        // as the property name.
        const xcb_atom_t property = request->property ? request->property : request->target;
        QByteArray reply;
        bool known = true;
        if (name == "TARGETS") {
            xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                                uint32_t(types.size()), types.constData());
        } else {
            if (request->target == directSave && m_offer.directSave) {
                // By now the target has written the destination address over the suggested name,
                // so it is read back from our own window.
                const QByteArray address = propertyOf(c, source, directSave);
                const QUrl url(QString::fromUtf8(address));
                const QString path = url.path();
                switch (m_offer.directSave->answer) {
                case DirectSave::Answer::savedBefore:
                    // Only the first file is written here, under the name in the address. An
                    // address that is not a file URL, or a failed write, gives "E".
                    reply = url.scheme() == QLatin1String("file")
                            && writeFile(path, m_offer.directSave->files.value(0).second)
                        ? "S"
                        : "E";
                    break;
                case DirectSave::Answer::savedAfterTheDrag:
                    // Keeps only the folder: "/tmp/x/a.zip" gives "/tmp/x". Writing starts after
                    // the drag, so "S" goes out before any file exists.
                    afterFolder = QFileInfo(path).path();
                    reply = "S";
                    break;
                case DirectSave::Answer::cannotSaveThere:
                    reply = "F";
                    break;
                case DirectSave::Answer::error:
                    reply = "E";
                    break;
                }
                std::lock_guard lock(m_mutex);
                m_outcome.address = address;
            } else {
                known = false;
                // Also reached for XdndDirectSave0 when the offer has no direct save. If a target
                // is listed twice, the last data wins.
                for (const auto &[target, data] : m_offer.targets) {
                    if (target == name) {
                        reply = data;
                        known = true;
                    }
                }
            }
            if (known)
                xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, request->requestor, property, request->target, 8,
                                    uint32_t(reply.size()), reply.constData());
        }
        {
            std::lock_guard lock(m_mutex);
            // Records TARGETS and refused targets as well, not just those that got data.
            m_outcome.requested.append(QString::fromLatin1(name));
        }
        xcb_selection_notify_event_t notify;
        std::memset(&notify, 0, sizeof(notify));
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request->time;
        notify.requestor = request->requestor;
        notify.selection = request->selection;
        notify.target = request->target;
        // None tells the requestor that the conversion was refused. Otherwise the property was
        // filled before this notice is sent, so the data is there when the requestor reads it.
        notify.property = known ? property : xcb_atom_t(XCB_ATOM_NONE);
        xcb_send_event(c.get(), 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&notify));
        xcb_flush(c.get());
    };

    // Serves the target until `wanted` (a client message type) comes.
    auto until = [&](xcb_atom_t wanted) -> std::optional<xcb_client_message_event_t> {
        // Set once for the whole wait, so serving many requests does not extend it.
        const auto deadline = Clock::now() + eventBound;
        while (!m_stop) {
            auto event = c.next(deadline);
            if (!event)
                return std::nullopt;
            // Events sent by another client have the top bit set: a client message arrives as 161,
            // and masking gives 33.
            const uint8_t kind = event->response_type & 0x7f;
            if (kind == XCB_SELECTION_REQUEST) {
                answerRequest(reinterpret_cast<const xcb_selection_request_event_t *>(event.get()));
            } else if (kind == XCB_CLIENT_MESSAGE) {
                const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event.get());
                if (message->type == wanted)
                    return *message;
            }
        }
        return std::nullopt;
    };

    const auto status = until(c.atom("XdndStatus"));
    // Bit 0 of the second slot says whether the target would take a drop at this position.
    const bool accepted = status && (status->data.data32[1] & 1u);
    {
        std::lock_guard lock(m_mutex);
        m_outcome.accepted = accepted;
    }
    if (!status) {
        fail(QStringLiteral("no XdndStatus"));
    } else if (!accepted) {
        c.send(target, c.atom("XdndLeave"), {source, 0, 0, 0, 0});
    } else {
        c.send(target, c.atom("XdndDrop"), {source, 0, XCB_CURRENT_TIME, 0, 0});
        const bool finished = until(c.atom("XdndFinished")).has_value();
        {
            std::lock_guard lock(m_mutex);
            m_outcome.finished = finished;
        }
        if (!finished)
            fail(QStringLiteral("no XdndFinished"));
    }
    xcb_destroy_window(c.get(), source);
    // No further X call follows, so the destroy request is flushed now rather than left buffered
    // while the files are written.
    xcb_flush(c.get());

    if (!afterFolder.isEmpty()) {
        // Every file is opened before the first is closed, so the folder is
        // never quiet with nothing open before the last byte is written.
        const auto &files = m_offer.directSave->files;
        std::vector<std::unique_ptr<QFile>> open;
        for (const auto &[name, bytes] : files) {
            open.push_back(std::make_unique<QFile>(QDir(afterFolder).filePath(name)));
            if (!open.back()->open(QIODevice::WriteOnly)) {
                fail(QStringLiteral("cannot write %1").arg(name));
                // The files opened so far are still written, and the last of them becomes the one
                // written in halves. `open` therefore stays a prefix of `files`, and index i means
                // the same file in both.
                open.pop_back();
                break;
            }
        }
        for (std::size_t i = 0; i < open.size(); ++i) {
            const QByteArray &bytes = files[qsizetype(i)].second;
            if (i + 1 < open.size()) {
                open[i]->write(bytes);
                open[i]->close();
                continue;
            }
            // The last one stays open, half written, for a while.
            open[i]->write(bytes.left(bytes.size() / 2));
            // Pushes the first half out of QFile's buffer, so a watcher sees a partial file during
            // the pause. Of 5 bytes, 2 go before it and 3 after.
            open[i]->flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(m_offer.directSave->gapMs));
            open[i]->write(bytes.mid(bytes.size() / 2));
            open[i]->close();
        }
    }
    // Set after the last write and the last change to the outcome, so whoever sees done() reads
    // final results.
    m_done = true;
}

} // namespace zelm::test
