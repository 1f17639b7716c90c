#!/usr/bin/python3
"""The standard library's side of mail_bench, timed inside the interpreter:
    mail_peer.py build COUNT ATTACHMENT     EmailMessage.as_bytes of COUNT messages
    mail_peer.py send COUNT PORT ATTACHMENT smtplib: STARTTLS, AUTH PLAIN, one message a
                                            connection (trust from SSL_CERT_FILE)
    mail_peer.py rows COUNT PORT DATABASE   the rows of SQLite's table r (id, address), one
                                            message a row, sent as send does
Prints the seconds taken."""
import smtplib
import sqlite3
import ssl
import sys
import time
from email.message import EmailMessage

mode, count = sys.argv[1], int(sys.argv[2])
attachment = open(sys.argv[-1], "rb").read() if mode != "rows" else b""
subject = "Quarterly report \u2014 \u00e9t\u00e9 \u65e5\u672c 🎉"
text = ("Line of the message body with some words in it, \u00fcber caf\u00e9.\n" * 70)[:4096]


def build():
    message = EmailMessage()
    message["From"] = "Sam Sender <sam@example.org>"
    message["To"] = "Rita R\u00f6ss <rita@example.org>, Tom <tom@example.org>"
    message["Cc"] = "Ann <ann@example.org>"
    message["Subject"] = subject
    message.set_content(text)
    message.add_attachment(attachment, maintype="application", subtype="octet-stream",
                           filename="r\u00e9sum\u00e9.bin")
    return message


start = time.perf_counter()
if mode == "rows":
    context = ssl.create_default_context()
    port = int(sys.argv[3])
    rows = sqlite3.connect(sys.argv[4])
    for record, address in rows.execute("SELECT id, address FROM r ORDER BY id LIMIT ?", (count,)):
        message = EmailMessage()
        message["From"] = "sam@example.org"
        message["To"] = address
        message["Subject"] = f"Record {record}"
        message.set_content(f"Hello,\nyour record is {record}.")
        with smtplib.SMTP("localhost", port) as client:
            client.starttls(context=context)
            client.login("user", "secret")
            client.send_message(message)
    rows.close()
elif mode == "build":
    for _ in range(count):
        build().as_bytes()
else:
    context = ssl.create_default_context()
    port = int(sys.argv[3])
    for _ in range(count):
        with smtplib.SMTP("localhost", port) as client:
            client.starttls(context=context)
            client.login("user", "secret")
            client.send_message(build())
print(f"{time.perf_counter() - start:.6f}")
