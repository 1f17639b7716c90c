#!/usr/bin/env python3
"""Finds a control of a program over AT-SPI, as assistive tools do, and prints its frame
in the window's coordinates ("x y width height"), or "missing" when no node of the
process has the role and name ("push button:down")."""
import sys

import pyatspi


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def main():
    pid = int(sys.argv[1])
    role, _, name = sys.argv[2].partition(":")
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None or app.get_process_id() != pid:
            continue
        for node in walk(app):
            if node.getRoleName() == role and node.name == name:
                box = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
                print(f"{box.x} {box.y} {box.width} {box.height}")
                return
    print("missing")


main()
