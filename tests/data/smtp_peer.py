#!/usr/bin/python3
"""A real SMTP server on a loopback port for the mail queue tests (aiosmtpd).

Usage: smtp_peer.py PORT_FILE RECORD_FILE [option ...]
Options:
  tls=CERT,KEY        offer STARTTLS with that certificate and key
  implicit-tls=CERT,KEY  speak TLS from the first byte instead
  auth=USER:PASSWORD  offer AUTH (after STARTTLS when tls is given) and accept
                      only that pair
  login-only          offer AUTH LOGIN alone
  refuse-rcpt         answer every RCPT TO with 550
  refuse-starttls     offer STARTTLS (with tls=) but answer it with 454
  greylist=SECONDS    answer the RCPT TO of a recipient whose address begins
                      with "grey" with 451 until SECONDS have passed since
                      its first one (as greylisting does)
  bare-replies        send every last reply line as its code alone ("250")
The port goes to PORT_FILE once the server listens. Every command line the
server reads and every accepted message (its envelope and content) are
appended to RECORD_FILE. The server ends when PORT_FILE.stop appears or after
ten minutes.
"""
import asyncio
import os
import ssl
import sys
import time

from aiosmtpd.smtp import SMTP, AuthResult

port_file, record_file = sys.argv[1], sys.argv[2]
options = {}
for word in sys.argv[3:]:
    name, _, value = word.partition("=")
    options[name] = value


def record(text):
    with open(record_file, "a", encoding="utf-8", errors="replace") as f:
        f.write(text)


class recording_smtp(SMTP):
    async def _handle_client(self):
        record("connection\n")
        await super()._handle_client()

    async def smtp_STARTTLS(self, arg):
        if "refuse-starttls" in options:
            await self.push("454 4.7.0 TLS not available due to temporary reason")
            return
        await super().smtp_STARTTLS(arg)

    async def push(self, status):
        shown = status.decode("utf-8", "replace") if isinstance(status, bytes) else status
        if "bare-replies" in options and len(shown) > 3 and shown[:3].isdigit() and shown[3] == " ":
            shown = shown[:3]
            status = shown
        record("reply " + shown + "\n")
        await super().push(status)


# When each greylisted recipient was first tried.
greylisted = {}


def on_tls(server, session):
    return bool(session.ssl) or server.transport.get_extra_info("ssl_object") is not None


class handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        record("RCPT " + address + "\n")
        if "refuse-rcpt" in options:
            return "550 no such user here"
        if "greylist" in options and address.startswith("grey"):
            first = greylisted.setdefault(address, time.time())
            if time.time() - first < float(options["greylist"]):
                return "451 4.7.1 Greylisted, please try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        record("MAIL " + address + "\n")
        envelope.mail_from = address
        return "250 OK"

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        record("EHLO " + hostname + (" tls" if on_tls(server, session) else "") + "\n")
        session.host_name = hostname
        return responses

    async def handle_DATA(self, server, session, envelope):
        content = envelope.original_content.decode("utf-8", "replace")
        record("message from=%s to=%s tls=%s auth=%s\n%s\n=====\n" % (
            envelope.mail_from, ",".join(envelope.rcpt_tos), "yes" if on_tls(server, session) else "no",
            "yes" if session.authenticated else "no",
            content))
        return "250 Message accepted for delivery"


def authenticator(server, session, envelope, mechanism, auth_data):
    user, _, password = options["auth"].partition(":")
    ok = auth_data.login.decode() == user and auth_data.password.decode() == password
    record("AUTH %s %s\n" % (mechanism, "ok" if ok else "refused"))
    return AuthResult(success=ok, handled=False)


def tls_context(pair):
    cert, key = pair.split(",")
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    return context


def factory():
    kwargs = {}
    if "tls" in options:
        kwargs["tls_context"] = tls_context(options["tls"])
    if "auth" in options:
        kwargs["authenticator"] = authenticator
        # aiosmtpd sees only STARTTLS as TLS, so with TLS from the first
        # byte AUTH is offered without its check.
        kwargs["auth_require_tls"] = "tls" in options
        if "login-only" in options:
            kwargs["auth_exclude_mechanism"] = ["PLAIN"]
    else:
        kwargs["auth_require_tls"] = False
    return recording_smtp(handler(), hostname="peer.test", **kwargs)


async def main():
    loop = asyncio.get_running_loop()
    implicit = tls_context(options["implicit-tls"]) if "implicit-tls" in options else None
    server = await loop.create_server(factory, "127.0.0.1", 0, ssl=implicit)
    port = server.sockets[0].getsockname()[1]
    with open(port_file + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(port_file + ".tmp", port_file)
    deadline = time.time() + 600
    while time.time() < deadline and not os.path.exists(port_file + ".stop"):
        await asyncio.sleep(0.2)
    server.close()


asyncio.run(main())
