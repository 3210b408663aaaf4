#include "platform/permissions/X11KeyGrabProbe.h"

#include "core/Logger.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace zelm::platform {

namespace {

const Logger logger("permissions");

// X11 keysyms of the keys the probe takes: Latin-1 letters, digits and
// space map to themselves, F1…F35 to 0xffbe onwards.
std::uint32_t keysymOf(Qt::Key key)
{
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return 0xffbe + std::uint32_t(key - Qt::Key_F1);
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 0x61 + std::uint32_t(key - Qt::Key_A);
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Space)
        return std::uint32_t(key);
    return 0;
}

std::uint16_t modifiersOf(Qt::KeyboardModifiers modifiers)
{
    std::uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

xcb_keycode_t keycodeOf(xcb_connection_t *connection, std::uint32_t keysym)
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const xcb_keycode_t first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    const auto cookie = xcb_get_keyboard_mapping(connection, first, std::uint8_t(count));
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
        xcb_get_keyboard_mapping_reply(connection, cookie, nullptr), &std::free);
    if (!reply)
        return 0;
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int perKeycode = reply->keysyms_per_keycode;
    for (int code = 0; code < count; ++code) {
        for (int column = 0; column < perKeycode; ++column) {
            if (keysyms[code * perKeycode + column] == keysym)
                return xcb_keycode_t(first + code);
        }
    }
    return 0;
}

} // namespace

X11KeyGrabProbe::X11KeyGrabProbe(QByteArray display, QKeyCombination keys)
    : m_display(std::move(display)), m_keys(keys)
{
}

PermissionStatus X11KeyGrabProbe::check() const
{
    const char *name = m_display.isEmpty() ? std::getenv("DISPLAY") : m_display.constData();
    if (!name || !*name)
        return PermissionStatus::denied;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(name, nullptr),
                                                                            &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()))
        return PermissionStatus::denied;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    const std::uint32_t keysym = keysymOf(m_keys.key());
    const xcb_keycode_t keycode = keysym ? keycodeOf(connection.get(), keysym) : 0;
    if (!screen || keycode == 0) {
        logger.notice(QStringLiteral("The shortcut probe's key is not on this keyboard"));
        return PermissionStatus::denied;
    }
    const std::uint16_t modifiers = modifiersOf(m_keys.keyboardModifiers());
    const auto grab = xcb_grab_key_checked(connection.get(), 1, screen->root, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC);
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(connection.get(), grab),
                                                                     &std::free);
    if (error)
        return PermissionStatus::denied; // BadAccess: another client holds it
    xcb_ungrab_key(connection.get(), keycode, screen->root, modifiers);
    xcb_flush(connection.get());
    return PermissionStatus::granted;
}

} // namespace zelm::platform
