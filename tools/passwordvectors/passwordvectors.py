#!/usr/bin/env python3
"""Prints the password-hash vectors of DBPasswordTest.cpp as C++ table rows, and the
account checksum of DBUserAccountTest.cpp.

An account's password hash is PBKDF2-HMAC-SHA1 of one iteration, 20 bytes, under a
10-byte salt, over the password's canonical decomposition as UTF-16 units, each unit
most significant byte first, XORed with the 30-byte password mask repeated. The empty
password hashes the empty byte string. The record adds version 1 in front and the
filler behind: n = hash byte 1 & 0x1F bytes, byte 31+i = byte 11+i ^ byte 1+i.

Run: python3 tools/passwordvectors/passwordvectors.py
"""
import hashlib
import unicodedata

# The default password mask of DBPassword: "Quarn-PassMask1", its zero, 14 bytes.
SECRET = b"Quarn-PassMask1\x00" + bytes(
    [0x5C, 0xE3, 0x17, 0x8A, 0x2F, 0xB6, 0x41, 0xD9, 0x73, 0x0E, 0xA4, 0x68, 0xCB, 0x35])
assert len(SECRET) == 30

CASES = [
    ("", bytes(range(10))),
    ("a", bytes(range(10))),
    ("password", bytes.fromhex("00112233445566778899")),
    ("Passw\u00f6rd", bytes.fromhex("f0e1d2c3b4a596877869")),          # composed o-umlaut
    ("Passwo\u0308rd", bytes.fromhex("f0e1d2c3b4a596877869")),         # the same, decomposed
    ("\u65e5\u672c\u8a9e", bytes.fromhex("0102030405060708090a")),     # three ideographs
    ("\U0001F511key", bytes.fromhex("a5a5a5a5a5a5a5a5a5a5")),          # a surrogate pair
    ("correct horse battery staple", bytes.fromhex("ffffffffffffffffffff")),  # past the mask
    ("[\ue01a]", bytes.fromhex("5b5be01a5d5d00000000")),               # the guest account's name
]


def units(text):
    """The password as typed, before decomposition."""
    data = text.encode("utf-16-be")
    return [int.from_bytes(data[i:i + 2], "big") for i in range(0, len(data), 2)]


def password_hash(text, salt):
    data = unicodedata.normalize("NFD", text).encode("utf-16-be")
    masked = bytes(b ^ SECRET[i % len(SECRET)] for i, b in enumerate(data))
    return hashlib.pbkdf2_hmac("sha1", masked, salt, 1, 20)


def record(salt, digest):
    out = bytearray([1]) + salt + digest
    for i in range(out[12] & 0x1F):
        out.append(out[11 + i] ^ out[1 + i])
    return bytes(out)


def account_checksum():
    """The checksum of the account in DBUserAccountTest's checksum test: MD5 over the seed
    its context feeds, the member key, the type byte, the name (UTF-16, most significant
    byte first), the password record's first 31 bytes, the description, the status key
    (1024-01-01 00:00:00 without flags) and the privilege-set key."""
    salt = bytes(range(10))
    rec = record(salt, password_hash("", salt))
    feed = (b"file identity" + bytes.fromhex("03028002") + b"\x00" + "Ab".encode("utf-16-be") + rec[:31] +
            "d".encode("utf-16-be") + bytes.fromhex("06059000418000") + bytes.fromhex("03028048"))
    return hashlib.md5(feed).hexdigest()


def main():
    for text, salt in CASES:
        digest = password_hash(text, salt)
        unit_list = ", ".join("0x%04X" % u for u in units(text))
        print("    {{%s}, \"%s\", \"%s\", \"%s\"}," % (
            unit_list, salt.hex(), digest.hex(), record(salt, digest).hex()))
    print("    account checksum: %s" % account_checksum())


if __name__ == "__main__":
    main()
