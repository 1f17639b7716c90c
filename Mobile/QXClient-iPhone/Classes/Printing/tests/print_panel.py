#!/usr/bin/env python3
"""Finds a control of the system print panel of a program over AT-SPI, as assistive tools
do: "print_panel.py PID ROLE:NAME" prints the control's frame in the panel window's
coordinates ("x y width height", the panel being the program's window named "Print"), or
"missing"; "print_panel.py PID --rows" prints the role and name of every named node of the panel,
one a line."""
import sys

import pyatspi


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def panel(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None or app.get_process_id() != pid:
            continue
        for i in range(app.childCount):
            window = app.getChildAtIndex(i)
            if window is not None and window.name == "Print":
                return window
    return None


def main():
    pid = int(sys.argv[1])
    window = panel(pid)
    if window is None:
        print("missing")
        return
    if sys.argv[2] == "--rows":
        for node in walk(window):
            if node.name:
                print(node.getRoleName() + ":" + node.name)
        return
    role, _, name = sys.argv[2].partition(":")
    for node in walk(window):
        # A button's name carries its mnemonic text before its label.
        if node.getRoleName() == role and (node.name == name or node.name.split(" ")[-1] == name):
            if not node.getState().contains(pyatspi.STATE_SENSITIVE):
                continue
            box = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
            print(f"{box.x} {box.y} {box.width} {box.height}")
            return
    print("missing")


main()
