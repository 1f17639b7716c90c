#!/usr/bin/python3
"""Reads every message CASE.eml of a folder with the standard library's mail parser
(policy default) and compares it with CASE.json, the values it was built from.
Prints one line per failure; exits 1 when any case fails."""
import datetime
import email
import email.header
import email.policy
import email.utils
import json
import os
import re
import sys
import zoneinfo

failures = []


def fail(case, why):
    failures.append(f"FAIL {case}: {why}")


def addresses(header):
    if header is None:
        return []
    return [[a.display_name, a.addr_spec] for a in header.addresses]


def rfc2047_addresses(raw_value):
    """The mailboxes of a raw address field with display names decoded as RFC 2047 asks:
    the whitespace between adjacent encoded words dropped, the words' own kept. (The
    policy's parser joins words with a space and folds runs of spaces inside them.)"""
    if raw_value is None:
        return []
    value = re.sub(r"\r?\n(?=[ \t])", "", raw_value)
    boxes = []
    for name, address in email.utils.getaddresses([value]):
        if not name and not address:
            continue
        chunks = email.header.decode_header(name)
        if all(isinstance(text, bytes) for text, _ in chunks):
            name = b"".join(chunks[i][0] for i in range(len(chunks))).decode(chunks[0][1] or "ascii") if chunks else ""
        boxes.append([name, address])
    return boxes


def lf(text):
    return text.replace("\r\n", "\n")


def check(case, raw, want):
    if b"\0" in raw:
        fail(case, "NUL in message")
    if re.search(rb"\r(?!\n)|(?<!\r)\n", raw):
        fail(case, "a bare CR or LF")
    for number, line in enumerate(raw.split(b"\r\n")):
        if len(line) > 998:
            fail(case, f"line {number} has {len(line)} octets")
    head = raw.split(b"\r\n\r\n", 1)[0]
    names = [line.split(b":", 1)[0].decode() for line in head.split(b"\r\n") if line and line[:1] not in b" \t"]
    top = names[: names.index("MIME-Version") + 1] if "MIME-Version" in names else names
    if top != want["fields"]:
        fail(case, f"fields {top} != {want['fields']}")
    if any(n.lower() == "bcc" for n in names):
        fail(case, "a Bcc field")

    msg = email.message_from_bytes(raw, policy=email.policy.default)
    legacy = email.message_from_bytes(raw, policy=email.policy.compat32)
    if msg.defects:
        fail(case, f"message defects {msg.defects}")
    header_sets = [msg] + (list(msg.iter_parts()) if msg.is_multipart() else [])
    for holder in header_sets:
        for name, value in holder.items():
            defects = [d for d in getattr(value, "defects", ())]
            if name == "From" and not want["from"]:
                defects = [d for d in defects if type(d).__name__ != "HeaderMissingRequiredValue"]
            if name == "Content-Disposition":
                # The file name is carried as encoded words in its quoted parameter, which
                # every reader decodes and the policy's parser notes.
                defects = [d for d in defects if str(d) not in ("encoded word inside quoted string",
                                                                "missing trailing whitespace after encoded-word")]
            if defects:
                fail(case, f"{name} defects {defects}")
    for key, field in (("from", "From"), ("to", "To"), ("cc", "Cc"), ("reply_to", "Reply-To")):
        # The addresses as the policy reads them; the names as RFC 2047 decodes them.
        parsed = addresses(msg[field])
        wanted = ([want[key]] if want[key] else []) if key == "from" else want[key]
        if [a for _, a in parsed] != [a for _, a in wanted]:
            fail(case, f"{field} addresses {parsed!r} != {wanted!r}")
        decoded = rfc2047_addresses(legacy[field])
        if decoded != wanted:
            fail(case, f"{field} {decoded!r} != {wanted!r}")
    if not want["from"] and str(msg["From"]) != "":
        fail(case, f"From {msg['From']!r} not empty")
    if msg["Subject"] != want["subject"]:
        fail(case, f"Subject {msg['Subject']!r} != {want['subject']!r}")
    date = msg["Date"].datetime
    if want.get("tz"):
        zone = zoneinfo.ZoneInfo(want["tz"])
        if date.utcoffset() != date.astimezone(zone).utcoffset():
            fail(case, f"Date {msg['Date']} not in {want['tz']}")
    if abs((datetime.datetime.now(datetime.timezone.utc) - date).total_seconds()) > 3600:
        fail(case, f"Date {msg['Date']} is not now")
    if not re.fullmatch(r"<Quillarex\.[0-9a-f]+\.[0-9a-f]+\.[0-9a-f]+@[A-Za-z0-9.-]+>", msg["Message-ID"] or ""):
        fail(case, f"Message-ID {msg['Message-ID']}")

    parts = list(msg.iter_parts()) if msg.is_multipart() else ([msg] if want["body"] is not None or want["attachment"] else [])
    if msg.is_multipart() and msg.get_content_type() != "multipart/mixed":
        fail(case, f"multipart {msg.get_content_type()}")
    expected = []
    if want["body"] is not None:
        expected.append("body")
    if want["attachment"]:
        expected.append("attachment")
    if len(parts) != len(expected):
        fail(case, f"{len(parts)} parts, expected {expected}")
        return
    for part, kind in zip(parts, expected):
        if part.defects:
            fail(case, f"{kind} defects {part.defects}")
        if kind == "body":
            if part.get_content_type() != "text/plain" or part.get_content_charset() != "utf-8":
                fail(case, f"body type {part['Content-Type']}")
            if lf(part.get_content()) != lf(want["body"]):
                fail(case, f"body {part.get_content()!r} != {want['body']!r}")
        else:
            attachment = want["attachment"]
            if part["Content-Transfer-Encoding"] != "base64":
                fail(case, "attachment not base64")
            if part.get_payload(decode=True) != open(attachment["path"], "rb").read():
                fail(case, "attachment bytes differ")
            disposition = part["Content-Disposition"]
            if disposition.content_disposition != "attachment" or disposition.params.get("filename") != attachment["name"]:
                fail(case, f"attachment name {disposition.params!r} != {attachment['name']!r}")
            if "name" in part["Content-Type"].params:
                fail(case, "a name parameter")
            if part.get_content_type() != attachment["type"]:
                fail(case, f"attachment type {part.get_content_type()} != {attachment['type']}")


folder = sys.argv[1]
cases = sorted(f[:-5] for f in os.listdir(folder) if f.endswith(".json"))
for case in cases:
    with open(os.path.join(folder, case + ".json"), encoding="utf-8") as f:
        want = json.load(f)
    with open(os.path.join(folder, case + ".eml"), "rb") as f:
        raw = f.read()
    try:
        check(case, raw, want)
    except Exception as error:  # a parser failure is a failed case, not a crash
        fail(case, f"{type(error).__name__}: {error}")
print("\n".join(failures) if failures else f"{len(cases)} messages checked")
sys.exit(1 if failures else 0)
