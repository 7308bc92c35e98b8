'''A logind that tells which session a program is in, but never answers a
question about a session's or a seat's properties: the calls to
org.freedesktop.DBus.Properties wait for ever. Run on a private bus standing
in for the system bus: python3 silent_logind.py ADDRESS [--silent-manager].
With --silent-manager it does not tell the session either: the Manager's
calls wait for ever too, and each one asked is printed ("asked GetSession").
Prints "ready" once it owns its name.
'''

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

LOGIND = 'org.freedesktop.login1'
MANAGER = 'org.freedesktop.login1.Manager'
PROPERTIES = 'org.freedesktop.DBus.Properties'
SESSION = '/org/freedesktop/login1/session/mine'
SEAT = '/org/freedesktop/login1/seat/seat0'
USER = '/org/freedesktop/login1/user/_1000'


class SilentManager(dbus.service.Object):
    '''Takes every question for a session and never answers it.'''

    @dbus.service.method(MANAGER, in_signature='s', out_signature='o', async_callbacks=('_reply', '_error'))
    def GetSession(self, _id, _reply, _error):
        print('asked GetSession', flush=True)

    @dbus.service.method(MANAGER, in_signature='u', out_signature='o', async_callbacks=('_reply', '_error'))
    def GetSessionByPID(self, _pid, _reply, _error):
        print('asked GetSessionByPID', flush=True)


class Manager(dbus.service.Object):
    @dbus.service.method(MANAGER, in_signature='s', out_signature='o')
    def GetSession(self, _id):
        return dbus.ObjectPath(SESSION)

    @dbus.service.method(MANAGER, in_signature='u', out_signature='o')
    def GetSessionByPID(self, _pid):
        return dbus.ObjectPath(SESSION)

    @dbus.service.method(MANAGER, in_signature='u', out_signature='o')
    def GetUser(self, _uid):
        return dbus.ObjectPath(USER)


class Silent(dbus.service.Object):
    '''Takes every property question and never answers it.'''

    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v', async_callbacks=('_reply', '_error'))
    def Get(self, _interface, _name, _reply, _error):
        pass

    @dbus.service.method(PROPERTIES, in_signature='s', out_signature='a{sv}', async_callbacks=('_reply', '_error'))
    def GetAll(self, _interface, _reply, _error):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    name = dbus.service.BusName(LOGIND, bus)
    manager = SilentManager if '--silent-manager' in sys.argv[2:] else Manager
    manager(bus, '/org/freedesktop/login1')
    for path in (SESSION, SEAT, USER):
        Silent(bus, path)
    print('ready', flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == '__main__':
    main()
