#!/usr/bin/python3
"""Reads a running program's widgets through the accessibility bus (AT-SPI), as a screen reader
does, so a test can find a widget by its accessible name and act as a person would.

    atspi_query.py APP dump                 every widget: role, name, states, text, extents
    atspi_query.py APP find NAME            the first showing widget named NAME, or exit 1
    atspi_query.py APP press NAME           runs its first action (a button's press)

APP is the application's accessible name (its Qt application name). One JSON object a line.
The program must run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 on the same session bus.
"""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def describe(node):
    states = node.get_state_set()
    extents = node.get_extents(Atspi.CoordType.SCREEN)
    text = None
    try:
        iface = node.get_text_iface()
        if iface is not None:
            text = Atspi.Text.get_text(iface, 0, Atspi.Text.get_character_count(iface))
    except Exception:  # widgets without text
        text = None
    return {
        "role": node.get_role_name(),
        "name": node.get_name(),
        "description": node.get_description(),
        "showing": states.contains(Atspi.StateType.SHOWING),
        "enabled": states.contains(Atspi.StateType.ENABLED),
        "focused": states.contains(Atspi.StateType.FOCUSED),
        "text": text,
        "x": extents.x, "y": extents.y, "width": extents.width, "height": extents.height,
    }


def walk(node, out, depth=0):
    if depth > 40:
        return
    try:
        out.append((node, describe(node)))
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                walk(child, out, depth + 1)
    except Exception:  # a widget that went away while it was read
        pass


def application(name, limit=20.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == name:
                return app
        time.sleep(0.2)
    return None


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 64
    app = application(argv[1])
    if app is None:
        print(json.dumps({"error": "no application " + argv[1]}))
        return 2
    nodes = []
    walk(app, nodes)
    command = argv[2]
    if command == "dump":
        for _, info in nodes:
            print(json.dumps(info))
        return 0
    if len(argv) < 4:
        return 64
    wanted = argv[3]
    matches = [(n, i) for n, i in nodes if i["name"] == wanted and i["showing"]]
    if not matches:
        print(json.dumps({"error": "nothing showing is named " + wanted}))
        return 1
    node, info = matches[0]
    if command == "find":
        print(json.dumps(info))
        return 0
    if command == "press":
        action = node.get_action_iface()
        ok = action is not None and Atspi.Action.do_action(action, 0)
        print(json.dumps(dict(info, pressed=bool(ok))))
        return 0 if ok else 1
    return 64


if __name__ == "__main__":
    sys.exit(main(sys.argv))
