#!/usr/bin/python3
# A stand-in for the desktop's notification service (the freedesktop
# org.freedesktop.Notifications interface) on the test's private session bus.
# Every call it receives is appended to LOG as one JSON line; SIGUSR1 makes
# it report a click on the newest notification, as a person's click would.
# It prints "ready" once it owns the name.
#
# usage: notification_service.py LOG
import json
import signal
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""
PATH = "/org/freedesktop/Notifications"

log_path = sys.argv[1]
state = {"next": 1, "last": 0, "bus": None}


def record(entry):
    with open(log_path, "a", encoding="utf-8") as log:
        log.write(json.dumps(entry, ensure_ascii=False) + "\n")


def on_call(bus, sender, path, interface, method, params, invocation):
    if method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        nid = replaces or state["next"]
        state["next"] = max(state["next"], nid + 1)
        state["last"] = nid
        record({"method": "Notify", "app_name": app, "replaces_id": replaces, "icon": icon,
                "summary": summary, "body": body, "actions": actions,
                "desktop_entry": hints.get("desktop-entry"), "id": nid})
        invocation.return_value(GLib.Variant("(u)", (nid,)))
    elif method == "CloseNotification":
        (nid,) = params.unpack()
        record({"method": "CloseNotification", "id": nid})
        invocation.return_value(None)
        bus.emit_signal(None, PATH, "org.freedesktop.Notifications", "NotificationClosed",
                        GLib.Variant("(uu)", (nid, 3)))
    elif method == "GetCapabilities":
        record({"method": method})
        invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
    else:
        record({"method": method})
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "tessaro-tests", "1", "1.2")))


def click():
    if state["bus"] and state["last"]:
        state["bus"].emit_signal(None, PATH, "org.freedesktop.Notifications", "ActionInvoked",
                                 GLib.Variant("(us)", (state["last"], "default")))
    return GLib.SOURCE_CONTINUE


def on_bus(bus, name):
    state["bus"] = bus
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus.register_object(PATH, node.interfaces[0], on_call, None, None)


def on_name(bus, name):
    print("ready", flush=True)


def on_lost(bus, name):
    print("name lost", flush=True)
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                 Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, click)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit())
loop = GLib.MainLoop()
loop.run()
