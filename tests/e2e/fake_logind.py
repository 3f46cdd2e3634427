#!/usr/bin/python3
"""A stand-in for logind on a private bus: owns "org.freedesktop.login1" and, for each line
"wake" on standard input, emits Manager.PrepareForSleep(false), the signal a real logind sends
when the computer has resumed. Prints "ready" once it owns the name.

    fake_logind.py BUS_ADDRESS
"""
import sys
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 64
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    bus = Gio.DBusConnection.new_for_address_sync(argv[1], flags, None, None)
    loop = GLib.MainLoop()

    def acquired(connection, name):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.login1",
                                   Gio.BusNameOwnerFlags.NONE, acquired, None)

    def emit():
        bus.emit_signal(None, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                        "PrepareForSleep", GLib.Variant("(b)", (False,)))
        bus.flush_sync(None)
        print("woke", flush=True)
        return False

    def read_commands():
        for line in sys.stdin:
            if line.strip() == "wake":
                GLib.idle_add(emit)
        GLib.idle_add(loop.quit)

    threading.Thread(target=read_commands, daemon=True).start()
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
