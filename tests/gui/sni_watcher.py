#!/usr/bin/python3
"""Stands in for a desktop's StatusNotifierItem tray in the GUI tests: the
watcher (org.kde.StatusNotifierWatcher) on the session bus, and the tray that
shows what registers with it.

Usage: sni_watcher.py RECORD COMMANDS [--no-host] [--late SECONDS]

Every item that registers is read as a tray reads it (its properties, every
size of its icon, and its menu's layout), and written to RECORD as one JSON
line:
  {"registered": service, "properties": {...}, "menu": [{"id", "label", ...}]}
An item that leaves the bus writes {"unregistered": service}. Each JSON line
written to the FIFO COMMANDS is a request, done on the item registered last;
its outcome goes to RECORD as {"done": request, "error": null or text,
"result": the answer's values, if any}:
  {"activate": [x, y]}   the item's primary activation (Activate), after
                         handing it {"token": ...} if given, as trays do
                         (ProvideXdgActivationToken)
  {"context_menu": [x, y]}  asks the item to show its own menu there, as
                         trays that draw no menu of their own do (swaybar)
  {"pick": label}        a click on the menu entry with that label
  {"about_to_show_group": [id, ...]}  AboutToShowGroup, as trays ask before
                         they open the menu (result: [updatesNeeded, idErrors])
  {"about_to_show": id}  AboutToShow (result: [needUpdate])
  {"host": true|false}   a tray starts or stops showing the items
With --no-host the watcher starts with no tray showing items; with --late it
answers each registration only after SECONDS, as a busy desktop may, and
writes {"answered": service} when it does.

It runs on the system's Python, whose GIO bindings speak D-Bus, and ends on
SIGTERM or SIGINT, giving up its name.
"""
import json
import os
import signal
import sys

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = 'org.kde.StatusNotifierWatcher'
WATCHER_PATH = '/StatusNotifierWatcher'
ITEM = 'org.kde.StatusNotifierItem'
MENU = 'com.canonical.dbusmenu'
INTERFACE = Gio.DBusNodeInfo.new_for_xml('''
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>''').interfaces[0]


def plain(value):
    """A GVariant as JSON-friendly values; byte arrays as lists of numbers."""
    return value.unpack() if isinstance(value, GLib.Variant) else value


class Watcher:
    def __init__(self, record_path, commands_path, host, late=0.0):
        self.record = open(record_path, 'a', encoding='utf-8', buffering=1)
        self.host = host
        self.late = late
        self.items = {}  # service -> (bus name, object path, name watch id)
        self.last = None
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.bus.register_object(WATCHER_PATH, INTERFACE, self.on_call, self.on_get, None)
        self.loop = GLib.MainLoop()
        Gio.bus_own_name_on_connection(self.bus, WATCHER, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                       lambda *_: self.write({'watching': True}),
                                       lambda *_: self.loop.quit())
        # Opened for reading and writing, so the FIFO never reaches its end.
        self.commands = os.fdopen(os.open(commands_path, os.O_RDWR | os.O_NONBLOCK), 'rb')
        self.pending = b''
        GLib.io_add_watch(self.commands.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN, self.on_commands)
        for number in (signal.SIGTERM, signal.SIGINT):
            GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, number, self.loop.quit)

    def write(self, entry):
        self.record.write(json.dumps(entry, ensure_ascii=False) + '\n')

    def emit(self, name, parameters=None):
        self.bus.emit_signal(None, WATCHER_PATH, WATCHER, name, parameters)

    def on_get(self, bus, sender, path, interface, name):
        if name == 'RegisteredStatusNotifierItems':
            return GLib.Variant('as', list(self.items))
        if name == 'IsStatusNotifierHostRegistered':
            return GLib.Variant('b', self.host)
        return GLib.Variant('i', 0)

    def on_call(self, bus, sender, path, interface, method, parameters, invocation):
        if self.late and method == 'RegisterStatusNotifierItem':
            def answer():
                self.write({'answered': parameters.unpack()[0]})
                self.answer(sender, method, parameters, invocation)
                return False
            GLib.timeout_add(int(self.late * 1000), answer)
        else:
            self.answer(sender, method, parameters, invocation)

    def answer(self, sender, method, parameters, invocation):
        (service,) = parameters.unpack()
        invocation.return_value(None)
        if method == 'RegisterStatusNotifierItem':
            # A path stands for an object of the caller's; a name for the
            # item's usual path under that name.
            name, item_path = (sender, service) if service.startswith('/') else (
                service, '/StatusNotifierItem')
            key = name + item_path
            if key in self.items:
                return
            watch = Gio.bus_watch_name_on_connection(
                self.bus, name, Gio.BusNameWatcherFlags.NONE, None,
                lambda *_: self.on_item_gone(key))
            self.items[key] = (name, item_path, watch)
            self.emit('StatusNotifierItemRegistered', GLib.Variant('(s)', (key,)))
            self.read_item(service, name, item_path)

    def read_item(self, service, name, item_path):
        """Reads the item as a tray does when it shows it."""
        def call(path, interface, method, args, reply):
            return self.bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply),
                                      Gio.DBusCallFlags.NONE, 5000, None)
        try:
            (properties,) = call(item_path, 'org.freedesktop.DBus.Properties', 'GetAll',
                                 GLib.Variant('(s)', (ITEM,)), '(a{sv})').unpack()
            properties = {k: plain(v) for k, v in properties.items()}
            for pixmaps in ('IconPixmap', 'OverlayIconPixmap', 'AttentionIconPixmap'):
                properties[pixmaps] = [[w, h, bytes(pixels).hex()]
                                       for w, h, pixels in properties.get(pixmaps, [])]
            tip = properties.get('ToolTip')
            if tip:
                properties['ToolTip'] = [tip[0], [[w, h, bytes(p).hex()] for w, h, p in tip[1]],
                                         tip[2], tip[3]]
            menu_path = properties['Menu']
            _, (root, root_props, children) = call(menu_path, MENU, 'GetLayout',
                                                   GLib.Variant('(iias)', (0, -1, [])),
                                                   '(u(ia{sv}av))').unpack()
            menu = [dict(id=child[0], **child[1]) for child in children]
            self.last = (name, item_path, menu_path, menu)
            self.write({'registered': service, 'properties': properties,
                        'root': dict(id=root, **root_props), 'menu': menu})
        except GLib.Error as e:
            self.write({'registered': service, 'error': e.message})

    def on_item_gone(self, key):
        name, path, watch = self.items.pop(key)
        Gio.bus_unwatch_name(watch)
        if self.last and self.last[:2] == (name, path):
            self.last = None
        self.emit('StatusNotifierItemUnregistered', GLib.Variant('(s)', (key,)))
        self.write({'unregistered': key})

    def on_commands(self, fd, condition):
        try:
            self.pending += os.read(fd, 4096)
        except BlockingIOError:
            return True
        while b'\n' in self.pending:
            line, self.pending = self.pending.split(b'\n', 1)
            self.run(json.loads(line))
        return True

    def run(self, request):
        error = None
        result = None
        try:
            if 'host' in request:
                self.host = request['host']
                self.emit('StatusNotifierHostRegistered' if self.host
                          else 'StatusNotifierHostUnregistered')
            elif not self.last:
                error = 'no item is registered'
            elif 'activate' in request:
                if 'token' in request:
                    self.call(ITEM, 'ProvideXdgActivationToken', ('(s)', (request['token'],)))
                self.call(ITEM, 'Activate', ('(ii)', tuple(request['activate'])))
            elif 'context_menu' in request:
                self.call(ITEM, 'ContextMenu', ('(ii)', tuple(request['context_menu'])))
            elif 'about_to_show_group' in request:
                result = self.call(MENU, 'AboutToShowGroup',
                                   ('(ai)', (request['about_to_show_group'],)), '(aiai)')
            elif 'about_to_show' in request:
                result = self.call(MENU, 'AboutToShow', ('(i)', (request['about_to_show'],)), '(b)')
            elif 'pick' in request:
                entry = next(e['id'] for e in self.last[3] if e.get('label') == request['pick'])
                self.call(MENU, 'Event', ('(isvu)', (entry, 'clicked', GLib.Variant('i', 0), 0)))
        except (GLib.Error, StopIteration) as e:
            error = getattr(e, 'message', None) or 'no such menu entry'
        self.write({'done': request, 'error': error, 'result': result})

    def call(self, interface, method, args, reply=None):
        """Calls `method` on the item registered last (ITEM) or on its menu
        (MENU), with `args` as (type, values); the answer's values, if any."""
        name, path, menu_path, _ = self.last
        answer = self.bus.call_sync(name, menu_path if interface == MENU else path, interface,
                                    method, GLib.Variant(*args),
                                    GLib.VariantType(reply) if reply else None,
                                    Gio.DBusCallFlags.NONE, 5000, None)
        return answer.unpack() if reply else None

    def run_loop(self):
        self.loop.run()
        self.bus.flush_sync(None)


if __name__ == '__main__':
    options = sys.argv[3:]
    late = float(options[options.index('--late') + 1]) if '--late' in options else 0.0
    Watcher(sys.argv[1], sys.argv[2], host='--no-host' not in options, late=late).run_loop()
