#!/usr/bin/python3
"""A real SMTP server for the mail tests (aiosmtpd) on a free loopback port.

    smtp_server.py FOLDER [options]

Writes FOLDER/port once it listens and logs every envelope command, TLS change, AUTH
and delivered message to FOLDER/log.jsonl (one JSON object a line); a delivered message
is kept as FOLDER/message-N.eml. Runs until it is killed.

Options: --tls CERT (implicit TLS) or --starttls CERT (STARTTLS offered), the PEM file
holding certificate and key (pass phrase --passphrase); --mechanisms "PLAIN LOGIN"
(AUTH offered, credentials --user/--password); --dsn (DSN offered); --ehlo-refused;
--starttls-refused (454); --auth-530; --silent (accepts and never greets); --discard
(keeps no message files); --drip COMMAND (the reply to EHLO or MAIL comes as --drip-lines
continuation lines, --drip-seconds apart, before its last line)."""
import argparse
import asyncio
import base64
import hmac
import json
import os
import socket
import ssl
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("folder")
parser.add_argument("--tls")
parser.add_argument("--starttls")
parser.add_argument("--passphrase", default="mulberry")
parser.add_argument("--mechanisms", default="")
parser.add_argument("--user", default="user")
parser.add_argument("--password", default="secret")
parser.add_argument("--dsn", action="store_true")
parser.add_argument("--ehlo-refused", action="store_true")
parser.add_argument("--starttls-refused", action="store_true")
parser.add_argument("--auth-530", action="store_true")
parser.add_argument("--silent", action="store_true")
parser.add_argument("--discard", action="store_true")
parser.add_argument("--drip", default="")
parser.add_argument("--drip-lines", type=int, default=20)
parser.add_argument("--drip-seconds", type=float, default=0.2)
options = parser.parse_args()

log_file = open(os.path.join(options.folder, "log.jsonl"), "a", buffering=1)
delivered = 0


def log(**event):
    log_file.write(json.dumps(event) + "\n")


def context(pem):
    made = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    made.load_cert_chain(pem, password=options.passphrase)
    return made


class Handler:
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if options.dsn:
            responses.insert(-1, "250-DSN")
        return responses

    async def handle_DATA(self, server, session, envelope):
        global delivered
        delivered += 1
        name = f"message-{delivered}.eml"
        if not options.discard:
            with open(os.path.join(options.folder, name), "wb") as f:
                f.write(envelope.original_content or envelope.content)
        log(event="DELIVERED", sender=envelope.mail_from, recipients=envelope.rcpt_tos, file=name)
        return "250 OK delivered"


def authenticator(server, session, envelope, mechanism, data):
    ok = data.login == options.user.encode() and data.password == options.password.encode()
    log(event="LOGIN", mechanism=mechanism, user=data.login.decode("utf-8", "replace"), success=ok)
    return AuthResult(success=ok, handled=False)


class Server(SMTP):
    def _tls(self):
        return self._tls_protocol is not None or options.tls is not None

    async def _drip(self, command, code):
        if options.drip != command:
            return
        for n in range(options.drip_lines):
            await asyncio.sleep(options.drip_seconds)
            await self.push(f"{code}-still working {n}")
        log(event="DRIPPED", command=command)

    async def smtp_EHLO(self, hostname):
        log(event="EHLO", tls=self._tls())
        await self._drip("EHLO", 250)
        if options.ehlo_refused:
            return await self.push("502 5.5.1 EHLO not implemented")
        return await super().smtp_EHLO(hostname)

    async def smtp_HELO(self, hostname):
        log(event="HELO", tls=self._tls())
        return await super().smtp_HELO(hostname)

    async def smtp_STARTTLS(self, arg):
        log(event="STARTTLS")
        if options.starttls_refused:
            return await self.push("454 4.7.0 TLS not available")
        return await super().smtp_STARTTLS(arg)

    async def smtp_AUTH(self, arg):
        log(event="AUTH", mechanism=(arg or "").split(" ")[0], tls=self._tls())
        if options.auth_530:
            return await self.push("530 5.7.0 Authentication refused")
        return await super().smtp_AUTH(arg)

    async def auth_CRAM__MD5(self, _, args):
        challenge = f"<{os.getpid()}.{time.time()}@localhost>".encode()
        answer = await self.challenge_auth(challenge)
        if not isinstance(answer, bytes) or b" " not in answer:
            return AuthResult(success=False, handled=False)
        user, digest = answer.rsplit(b" ", 1)
        good = hmac.new(options.password.encode(), challenge, "md5").hexdigest().encode()
        ok = user == options.user.encode() and hmac.compare_digest(digest, good)
        log(event="LOGIN", mechanism="CRAM-MD5", user=user.decode("utf-8", "replace"), success=ok)
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(user, b""))

    # The delivery status parameters are logged and taken off before the command is
    # handled (the library knows none of them).
    def _strip(self, arg, names):
        words = arg.split(" ")
        return " ".join(w for w in words if w.split("=", 1)[0].upper() not in names)

    async def smtp_MAIL(self, arg):
        log(event="MAIL", arg=arg, tls=self._tls(), authenticated=bool(self.session.authenticated))
        await self._drip("MAIL", 250)
        return await super().smtp_MAIL(self._strip(arg or "", {"RET", "ENVID"}) if options.dsn else arg)

    async def smtp_RCPT(self, arg):
        log(event="RCPT", arg=arg)
        return await super().smtp_RCPT(self._strip(arg or "", {"NOTIFY", "ORCPT"}) if options.dsn else arg)

    async def smtp_QUIT(self, arg):
        log(event="QUIT")
        return await super().smtp_QUIT(arg)

    async def smtp_DATA(self, arg):
        log(event="DATA")
        return await super().smtp_DATA(arg)


async def silent(reader, writer):
    log(event="CONNECTED")
    await asyncio.sleep(3600)


async def orphaned():
    # Ends with the test that started it, also when that test dies.
    parent = os.getppid()
    while os.getppid() == parent:
        await asyncio.sleep(0.25)
    os._exit(0)


async def main():
    asyncio.get_running_loop().create_task(orphaned())
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    loop = asyncio.get_running_loop()
    if options.silent:
        server = await asyncio.start_server(silent, sock=listener)
    else:
        mechanisms = options.mechanisms.split()
        excluded = [m for m in ("PLAIN", "LOGIN", "CRAM-MD5") if m not in mechanisms]

        def factory():
            log(event="CONNECTED")
            return Server(Handler(), hostname="localhost", loop=loop,
                          tls_context=context(options.starttls) if options.starttls else None,
                          auth_require_tls=bool(options.starttls), authenticator=authenticator,
                          auth_exclude_mechanism=excluded)

        server = await loop.create_server(factory, sock=listener,
                                          ssl=context(options.tls) if options.tls else None)
    port_file = os.path.join(options.folder, "port")
    with open(port_file + ".new", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".new", port_file)
    async with server:
        await server.serve_forever()


asyncio.run(main())
