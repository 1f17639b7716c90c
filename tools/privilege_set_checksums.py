#!/usr/bin/env python3
"""Expected checksums of privilege sets, for DBPrivilegesTest.

Each set's checksum is the MD5 of, in order: its default record levels and field level
(5 bytes); the file option word plus the file's 32-bit value, big-endian; the description
as UTF-16BE; the expiry period and minimum password length (2 bytes each, zero when
absent); each table entry (key, 5 access bytes, then each field key and level byte); each
application-access entry (key, quad byte). Keys are fed as stored: count byte first.
"""
import hashlib


def key(*data):
    return bytes([len(data) + 1, len(data)] + list(data))


def checksum(levels, field, options, file_value=0, description="", expiry=0, min_length=0,
             tables=(), quads=()):
    feed = bytes(levels) + bytes([field])
    feed += ((options + file_value) & 0xFFFFFFFF).to_bytes(4, "big")
    feed += description.encode("utf-16-be")
    feed += expiry.to_bytes(2, "big") + min_length.to_bytes(2, "big")
    for table_key, table_levels, table_field, fields in tables:
        feed += table_key + bytes(table_levels) + bytes([table_field])
        for field_key, level in fields:
            feed += field_key + bytes([level])
    for entry_key, byte in quads:
        feed += entry_key + bytes([byte])
    return hashlib.md5(feed).hexdigest()


LAYOUTS, SCRIPTS, VALUE_LISTS = key(0x04), key(0x11), key(0x21)

CASES = {
    "full access": checksum([1, 1, 1, 1], 3, 0xFFFF,
                            quads=[(LAYOUTS, 0xDF), (SCRIPTS, 0xD7), (VALUE_LISTS, 0xD7)]),
    "data entry": checksum([1, 1, 1, 1], 3, 0x6304,
                           quads=[(LAYOUTS, 0xDE), (SCRIPTS, 0xD6), (VALUE_LISTS, 0xD6)]),
    "read-only": checksum([0, 1, 0, 0], 3, 0x6304,
                          quads=[(LAYOUTS, 0xDE), (SCRIPTS, 0xD6), (VALUE_LISTS, 0xD6)]),
    # A set with a description, both password rules, one table entry with one field and a
    # layout member's quad, in a file whose value is 0xFFFFA000 (the sum wraps).
    "clerks": checksum([1, 0, 1, 0], 2, 0x6000, file_value=0xFFFFA000, description="Clerks \u00e9",
                       expiry=30, min_length=8,
                       tables=[(key(0x80, 0x01), [1, 1, 0, 0], 2, [(key(0x05), 3)])],
                       quads=[(LAYOUTS, 0xDE), (key(0x04, 0x01, 0x07), 0xDF)]),
}

if __name__ == "__main__":
    for name, digest in CASES.items():
        print(f"{name}: {digest}")
