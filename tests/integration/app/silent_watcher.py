'''A StatusNotifierWatcher whose panel never answers: it owns the watcher's
name, takes every property question and never answers it, and prints
"asked" for each. Run on a private session bus: python3 silent_watcher.py
ADDRESS. Prints "ready" once it owns its name.
'''

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = 'org.kde.StatusNotifierWatcher'
PROPERTIES = 'org.freedesktop.DBus.Properties'


class SilentWatcher(dbus.service.Object):
    '''Takes every property question and never answers it.'''

    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v', async_callbacks=('_reply', '_error'))
    def Get(self, _interface, _name, _reply, _error):
        print('asked', flush=True)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    name = dbus.service.BusName(WATCHER, bus)
    SilentWatcher(bus, '/StatusNotifierWatcher')
    print('ready', flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == '__main__':
    main()
