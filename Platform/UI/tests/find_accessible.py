#!/usr/bin/env python3
"""Finds a program's controls over AT-SPI, as assistive tools do: prints, for each
"role:name" argument after the process id, "found role:name" or "missing role:name"."""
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
    wanted = sys.argv[2:]
    desktop = pyatspi.Registry.getDesktop(0)
    seen = set()
    for app in desktop:
        if app is None or app.get_process_id() != pid:
            continue
        for node in walk(app):
            seen.add(f"{node.getRoleName()}:{node.name}")
    for w in wanted:
        print(("found " if w in seen else "missing ") + w)
    if any(w not in seen for w in wanted):
        print("seen: " + "; ".join(sorted(seen)))


main()
