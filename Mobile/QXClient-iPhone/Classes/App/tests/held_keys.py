#!/usr/bin/env python3
"""Prints the keysym names of the keys the X server holds down now, one a line (nothing when
none is), read through the X library's keymap query."""
import ctypes
import sys


def main():
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char * 32]
    x.XKeycodeToKeysym.restype = ctypes.c_ulong
    x.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
    x.XKeysymToString.restype = ctypes.c_char_p
    x.XKeysymToString.argtypes = [ctypes.c_ulong]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        print("no display", file=sys.stderr)
        sys.exit(1)
    keys = (ctypes.c_char * 32)()
    x.XQueryKeymap(display, keys)
    for code in range(8, 256):
        if keys.raw[code // 8] & (1 << (code % 8)):
            name = x.XKeysymToString(x.XKeycodeToKeysym(display, code, 0))
            print(name.decode() if name else str(code))
    x.XCloseDisplay(display)


main()
