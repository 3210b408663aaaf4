/*
 * Turns key chords into passive grabs on the X root window and reports their presses. The
 * constructor connects, and its failure leaves m_connection null, which the public calls answer as
 * unavailable. A grab goes from chord to keycode and modifier mask (Target), then to the server,
 * and m_grabs keeps the Target so that an incoming press finds its chord again. Events arrive
 * through the socket notifier or a queued drain after a grab, and both end in handleEvent. Whether
 * a press is a repeat is judged by raw key events when selectRawKeyEvents succeeded, else by
 * timing.
 */
#include "platform/shortcuts/X11KeyGrabber.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "platform/shortcuts/KeyCodes.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>

#include <QMetaObject>

#include <array>
#include <cstdlib>
#include <utility>

namespace zelm::platform {

namespace {

const Logger logger("shortcuts");

constexpr std::uint32_t numLockKeysym = 0xff7f;
constexpr std::uint8_t badAccess = 10;
constexpr std::uint32_t minimumRepeatInterval = 10; // ms
// The same four bits x11Modifiers can set. The two must stay in step, or the mask taken from a
// press would not equal the mask the grab was stored under.
constexpr std::uint16_t chordModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// xcb hands out replies, errors and events as malloc memory, so they are released with free, not
// delete. A null pointer is fine: unique_ptr skips the deleter then.
template <class T>
using CPtr = std::unique_ptr<T, decltype(&std::free)>;

// Command with shift gives 4 | 1 = 5, control with option 64 | 8 = 72. Flags not tested here
// vanish, so chords that differ only in those get the same mask.
std::uint16_t x11Modifiers(std::uint32_t flags)
{
    std::uint16_t mask = 0;
    if (flags & ModifierFlag::shift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (flags & ModifierFlag::command)
        mask |= XCB_MOD_MASK_CONTROL;
    if (flags & ModifierFlag::option)
        mask |= XCB_MOD_MASK_1;
    if (flags & ModifierFlag::control)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

} // namespace

X11KeyGrabber::X11KeyGrabber(QByteArray display, QObject *parent) : KeyGrabber(parent)
{
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    // xcb_connect returns an object even when it fails, so the error has to be asked for, and the
    // failed connection still has to be disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Walks to the screen the display name selected. When the list ends first, rem is 0 and the
    // grabber stays unavailable.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
    m_root = screens.data->root;
    // The symbol table has to exist before findLockMasks looks up a keysym in it, and m_root
    // before selectRawKeyEvents selects on it.
    m_symbols = xcb_key_symbols_alloc(m_connection);
    findLockMasks();
    selectRawKeyEvents();
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    connectGuarded(m_notifier.get(), &QSocketNotifier::activated, this, logger, "X11KeyGrabber.read",
                   [this] { readEvents(); });
}

X11KeyGrabber::~X11KeyGrabber()
{
    // The notifier goes first so that it never watches a closed descriptor; the symbols go before
    // the connection they were allocated on.
    m_notifier.reset();
    if (m_symbols)
        xcb_key_symbols_free(m_symbols);
    if (m_connection)
        xcb_disconnect(m_connection); // the server drops our grabs with the connection
}

bool X11KeyGrabber::isAvailable() const
{
    // A connection can also break later, and xcb keeps it in the error state from then on, so the
    // check is made on each call.
    return m_connection && !xcb_connection_has_error(m_connection);
}

void X11KeyGrabber::findLockMasks()
{
    // Reset first: with no reply or no Num Lock key the mask stays 0, and grab then makes two
    // variants instead of four.
    m_numLockMask = 0;
    CPtr<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr), &std::free);
    if (!reply)
        return;
    CPtr<xcb_keycode_t> numLockCodes(xcb_key_symbols_get_keycode(m_symbols, numLockKeysym), &std::free);
    if (!numLockCodes)
        return;
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int perModifier = reply->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            // The table has eight rows of perModifier keycodes, and 0 fills unused places. With
            // perModifier 4, a match at index 16 is row 4, giving 1 << 4 = 0x10, which is Mod2.
            const xcb_keycode_t code = codes[modifier * perModifier + i];
            for (const xcb_keycode_t *n = numLockCodes.get(); code != 0 && *n != 0; ++n) {
                if (*n == code)
                    m_numLockMask = std::uint16_t(1u << modifier);
            }
        }
    }
}

void X11KeyGrabber::selectRawKeyEvents()
{
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(m_connection, &xcb_input_id);
    if (!extension || !extension->present)
        return;
    // Raw events reach every client that selects them on the root, grabs or
    // not, from version 2.1 on.
    CPtr<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(m_connection, xcb_input_xi_query_version(m_connection, 2, 2), nullptr),
        &std::free);
    // Version 2.0 is turned down, 2.1 and 3.0 pass. Each early return leaves m_xinputOpcode empty,
    // which is what makes isRepeatPress fall back to timing.
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1))
        return;
    // The request reads its mask words from the memory right behind the head, so bits must
    // directly follow it; the 1 in the head is the count of those words.
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
    CPtr<xcb_generic_error_t> error(
        xcb_request_check(m_connection, xcb_input_xi_select_events_checked(m_connection, m_root, 1, &mask.head)),
        &std::free);
    if (error) {
        logger.warning(QStringLiteral("raw key events refused (error %1); telling repeats by timing")
                           .arg(error->error_code));
        return;
    }
    // Set only once the selection has succeeded: from here on a press without a matching raw press
    // counts as a repeat.
    m_xinputOpcode = extension->major_opcode;
}

std::optional<X11KeyGrabber::Target> X11KeyGrabber::targetFor(const KeyChord &chord) const
{
    const std::uint32_t keysym = x11KeysymForKeyCode(chord.keyCode);
    if (!keysym || !m_symbols)
        return std::nullopt;
    CPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(m_symbols, keysym), &std::free);
    // The list ends with a 0 keycode. When several keys produce the keysym, only the first is
    // used.
    if (!codes || codes.get()[0] == 0)
        return std::nullopt;
    return Target{codes.get()[0], x11Modifiers(chord.modifiers)};
}

GrabResult X11KeyGrabber::grab(const KeyChord &chord)
{
    if (!isAvailable())
        return GrabResult::unavailable;
    const auto target = targetFor(chord);
    if (!target)
        return GrabResult::unsupported;
    // Already ours on the server, so only the chord that pressed will report is replaced. This
    // happens for a repeated grab, and for two chords that map to the same Target.
    if (m_grabs.contains(*target)) {
        m_grabs.insert(*target, chord);
        return GrabResult::grabbed;
    }
    const std::array<std::uint16_t, 4> variants{0, XCB_MOD_MASK_LOCK, m_numLockMask,
                                                std::uint16_t(XCB_MOD_MASK_LOCK | m_numLockMask)};
    std::array<xcb_void_cookie_t, 4> cookies{};
    const int count = m_numLockMask ? 4 : 2;
    for (int i = 0; i < count; ++i) {
        // All variants are sent before the first check below, so the waiting is shared instead of
        // costing a round trip for each.
        cookies[i] = xcb_grab_key_checked(m_connection, 1, m_root, std::uint16_t(target->modifiers | variants[i]),
                                          target->keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    }
    bool refused = false;
    bool takenByOther = false;
    for (int i = 0; i < count; ++i) {
        CPtr<xcb_generic_error_t> error(xcb_request_check(m_connection, cookies[i]), &std::free);
        if (error) {
            refused = true;
            takenByOther = takenByOther || error->error_code == badAccess;
        }
    }
    if (refused) {
        // One refused variant fails the whole grab. The others may have succeeded, so all are let
        // go; ungrabbing touches only this client's own grabs.
        release(*target);
        xcb_flush(m_connection);
        return takenByOther ? GrabResult::taken : GrabResult::unsupported;
    }
    m_grabs.insert(*target, chord);
    xcb_flush(m_connection);
    // Replies may have queued events the socket will not announce again.
    QMetaObject::invokeMethod(this, guarded(logger, "X11KeyGrabber.drain", [this] { readEvents(); }),
                              Qt::QueuedConnection);
    return GrabResult::grabbed;
}

void X11KeyGrabber::release(const Target &target)
{
    const std::array<std::uint16_t, 4> variants{0, XCB_MOD_MASK_LOCK, m_numLockMask,
                                                std::uint16_t(XCB_MOD_MASK_LOCK | m_numLockMask)};
    // Without a Num Lock mask the last two variants equal the first two. Ungrabbing a combination
    // twice has no effect in X11.
    for (const std::uint16_t variant : variants)
        xcb_ungrab_key(m_connection, target.keycode, m_root, std::uint16_t(target.modifiers | variant));
}

void X11KeyGrabber::ungrab(const KeyChord &chord)
{
    if (!isAvailable())
        return;
    // Searches by chord, not by a fresh targetFor, so the entry is found under the keycode it was
    // grabbed with even if the layout has changed since.
    for (auto it = m_grabs.begin(); it != m_grabs.end();) {
        if (it.value() == chord) {
            release(it.key());
            it = m_grabs.erase(it);
        } else {
            ++it;
        }
    }
    sync();
}

void X11KeyGrabber::ungrabAll()
{
    if (!isAvailable())
        return;
    for (auto it = m_grabs.cbegin(); it != m_grabs.cend(); ++it)
        release(it.key());
    m_grabs.clear();
    sync();
}

void X11KeyGrabber::sync()
{
    // A round trip: the server has processed the releases before another
    // program's next request (it orders requests only per connection).
    CPtr<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr), &std::free);
}

bool X11KeyGrabber::isTakenByOtherProgram(const KeyChord &chord)
{
    const auto target = targetFor(chord);
    // Our own grab has to be ruled out before probing: grab would succeed on it, and the ungrab
    // after it would drop a live shortcut.
    if (!isAvailable() || !target || m_grabs.contains(*target))
        return false;
    const GrabResult result = grab(chord);
    if (result == GrabResult::grabbed)
        ungrab(chord);
    return result == GrabResult::taken;
}

void X11KeyGrabber::readEvents()
{
    if (!isAvailable())
        return;
    // One wake-up of the notifier can stand for several events, so the queue is read until it is
    // empty.
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        CPtr<xcb_generic_event_t> owned(event, &std::free);
        handleEvent(event);
    }
}

void X11KeyGrabber::handleEvent(const void *raw)
{
    const auto *event = static_cast<const xcb_generic_event_t *>(raw);
    // The top bit only marks events sent by another client through SendEvent.
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_GE_GENERIC) {
        const auto *generic = static_cast<const xcb_ge_generic_event_t *>(raw);
        if (m_xinputOpcode && generic->extension == *m_xinputOpcode
            && generic->event_type == XCB_INPUT_RAW_KEY_PRESS) {
            const auto *rawPress = static_cast<const xcb_input_raw_key_press_event_t *>(raw);
            m_lastRawPress.insert(rawPress->detail, rawPress->time);
        }
        // Leaves before m_lastRelease is touched, so a generic event between a release and a press
        // does not disturb the timing rule.
        return;
    }
    // The timing rule below looks at the event just before a press.
    const std::optional<LastRelease> previous = std::exchange(m_lastRelease, std::nullopt);
    if (type == XCB_KEY_RELEASE) {
        const auto *release = static_cast<const xcb_key_release_event_t *>(raw);
        m_lastRelease = LastRelease{release->detail, release->time};
        return;
    }
    if (type == XCB_MAPPING_NOTIFY) {
        auto *notify = const_cast<xcb_mapping_notify_event_t *>(static_cast<const xcb_mapping_notify_event_t *>(raw));
        // Refreshed before findLockMasks, which looks up Num Lock in these symbols.
        xcb_refresh_keyboard_mapping(m_symbols, notify);
        if (notify->request == XCB_MAPPING_KEYBOARD || notify->request == XCB_MAPPING_MODIFIER) {
            findLockMasks();
            Q_EMIT keyboardMappingChanged();
        }
        return;
    }
    if (type != XCB_KEY_PRESS)
        return;
    const auto *press = static_cast<const xcb_key_press_event_t *>(raw);
    // Drops lock and other bits from the state: Ctrl with Caps Lock and Mod2 is 4 + 2 + 16 = 22,
    // and masking leaves 4, the value grab stored.
    const Target target{press->detail, std::uint16_t(press->state & chordModifiers)};
    const auto found = m_grabs.constFind(target);
    if (found == m_grabs.cend())
        return;
    const bool isRepeat = isRepeatPress(press->detail, press->time, previous);
    Q_EMIT pressed(found.value(), isRepeat);
}

bool X11KeyGrabber::isRepeatPress(std::uint8_t keycode, std::uint32_t time,
                                  const std::optional<LastRelease> &previous)
{
    if (m_xinputOpcode) {
        // A real press comes with a raw press of the same time, sent just
        // before it; the auto-repeat has none. A key held down before its
        // grab was made therefore only repeats until it is pressed again.
        const auto rawPress = m_lastRawPress.constFind(keycode);
        // Raw press at 5000 and press at 5000: a real one. A press at 5500 with 5000 still stored
        // is a repeat.
        return rawPress == m_lastRawPress.cend() || rawPress.value() != time;
    }
    // X11 repeats a held key as a release directly followed by a press with
    // the same time; anything in between (another key's release) means the
    // key was pressed again. Repeats come at most every 10 ms or so; two
    // presses closer than that are typed ones (programs typing through XTest
    // do that).
    const auto lastPress = m_lastPress.constFind(keycode);
    // Unsigned subtraction survives the wrap of the server's 32-bit clock: from 0xFFFFFFFC to 6 is
    // 10 ms.
    const bool spaced = lastPress != m_lastPress.cend() && time - lastPress.value() >= minimumRepeatInterval;
    m_lastPress.insert(keycode, time);
    // Last press at 1000, then release and press both at 1500: a repeat. With both at 1005 the gap
    // is 5 ms, so it counts as typed.
    return spaced && previous && previous->keycode == keycode && previous->time == time;
}

} // namespace zelm::platform

#include "moc_X11KeyGrabber.cpp"
