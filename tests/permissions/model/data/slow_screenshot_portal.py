#!/usr/bin/python3
# A desktop portal that offers Screenshot but answers the version question
# only after DELAY_MS, as a portal still starting up does. Usage:
#   slow_screenshot_portal.py DELAY_MS
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

DELAY_MS = int(sys.argv[1])


class Portal(dbus.service.Object):
    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v",
                         async_callbacks=("reply", "error"))
    def Get(self, interface, name, reply, error):
        if interface != "org.freedesktop.portal.Screenshot" or name != "version":
            error(dbus.exceptions.DBusException(
                "no such property", name="org.freedesktop.DBus.Error.UnknownProperty"))
            return

        def answer():
            reply(dbus.UInt32(2, variant_level=1))
            return False

        GLib.timeout_add(DELAY_MS, answer)


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
portal = Portal(bus, "/org/freedesktop/portal/desktop")
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
GLib.MainLoop().run()
