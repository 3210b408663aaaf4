/*
 * Asks the X server whether the running window manager announces that it can move and resize
 * windows on request. Each query borrows Qt's connection, resolves two atom names and searches the
 * root window's list, named by the first, for the second. detect() uses the same connection test
 * to choose between this backend and the dummy.
 */
#include "platform/shell/X11WindowManagerSupport.h"

#include "core/Logger.h"
#include "platform/shell/DummyWindowManagerSupport.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace zelm {

namespace {

const Logger logger("window-manager");

// xcb hands out replies allocated with malloc, so they are released with free(), not delete.
struct FreeReply {
    void operator()(void *reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Null without an application object or when Qt runs on another platform. Qt owns the connection,
// so it must not be closed here.
xcb_connection_t *applicationConnection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name);
    // Waits for the server's answer; a failed request gives no reply and counts as an atom that
    // does not exist.
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t rootWindow(xcb_connection_t *connection)
{
    // The application's default screen is the first one Qt opened.
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    return screens.rem > 0 ? screens.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

} // namespace

bool X11WindowManagerSupport::isAvailable()
{
    return applicationConnection() != nullptr;
}

bool X11WindowManagerSupport::movesAndResizesOnRequest() const
{
    xcb_connection_t *connection = applicationConnection();
    if (!connection || xcb_connection_has_error(connection))
        return false;
    const xcb_window_t root = rootWindow(connection);
    // Only-if-exists: an atom no client ever named is not supported.
    const xcb_atom_t supported = atom(connection, "_NET_SUPPORTED");
    const xcb_atom_t moveResize = atom(connection, "_NET_WM_MOVERESIZE");
    if (root == XCB_WINDOW_NONE || supported == XCB_ATOM_NONE || moveResize == XCB_ATOM_NONE)
        return false;
    // The list is read in pages of 1024 atoms until none is left.
    uint32_t offset = 0;
    for (;;) {
        const xcb_get_property_cookie_t cookie =
            xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, offset, 1024);
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
        // A missing property comes back with type none, so it ends here as a no.
        if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
            return false;
        const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
        for (int i = 0; i < count; ++i) {
            if (atoms[i] == moveResize)
                return true;
        }
        // An empty page ends the loop too, as the offset would not move on.
        if (reply->bytes_after == 0 || count == 0)
            return false;
        // The offset counts 32-bit units, the size of one atom. A list of 1500 atoms gives 1024
        // with 1904 bytes left, then 476 from offset 1024 with none left.
        offset += uint32_t(count);
    }
}

std::unique_ptr<WindowManagerSupport> WindowManagerSupport::detect()
{
    if (X11WindowManagerSupport::isAvailable())
        return std::make_unique<X11WindowManagerSupport>();
    logger.info(QStringLiteral("no X11 display: windows keep the system's title bar"));
    return std::make_unique<DummyWindowManagerSupport>();
}

} // namespace zelm
