'''A desktop's screensaver on the session bus (org.freedesktop.ScreenSaver),
as a python3-dbusmock template: GetActive answers, and SetActive turns it on or
off and sends ActiveChanged, as a desktop's screensaver does when it starts or
ends. The object is at both paths desktops use.
'''

import dbus

BUS_NAME = 'org.freedesktop.ScreenSaver'
MAIN_OBJ = '/org/freedesktop/ScreenSaver'
MAIN_IFACE = 'org.freedesktop.ScreenSaver'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.active = False
    mock.AddMethods(MAIN_IFACE, [
        ('GetActive', '', 'b', 'ret = dbus.Boolean(self.active)'),
        ('SetActive', 'b', 'b',
         'self.active = bool(args[0]); '
         'self.EmitSignal("org.freedesktop.ScreenSaver", "ActiveChanged", "b", [self.active]); '
         'ret = True'),
    ])
