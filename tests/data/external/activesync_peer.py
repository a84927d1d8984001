# An ActiveSync server of one contacts folder for the address-book tests.
#
# Usage: activesync_peer.py CERT KEY PORTFILE LOGFILE CONTACTS USER PASSWORD
#
# Serves TLS with the certificate and key given on a free port of 127.0.0.1
# that it writes to PORTFILE once it listens. Requests must carry USER and
# PASSWORD as Basic credentials (else 401). Each request body is decoded
# with wbxml2xml and appended to LOGFILE as one JSON line ("path", "xml");
# answers are encoded with xml2wbxml (both from libwbxml2-utils, an encoder
# and decoder of their own). FolderSync names the contacts folder "5"; a
# Sync with the key "0" gets the key "1"; a later Sync gets the changes of
# the CONTACTS file (a JSON list of {"id", "first", "last", "phone",
# "mobile"}, read anew each time) since the last answer, as Add, Change
# and Delete commands with the next key: at most the request's WindowSize
# of them, with MoreAvailable when more are left. It ends when PORTFILE.stop
# appears, or after 300 seconds.
import base64
import http.server
import json
import os
import re
import ssl
import subprocess
import sys
import tempfile
import threading
from xml.sax.saxutils import escape
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from loopback_peer import serve_until_stopped

cert, key, port_file, log_file, contacts_file, user, password = sys.argv[1:8]
expected = "Basic " + base64.b64encode((user + ":" + password).encode()).decode()
lock = threading.Lock()
sent = {}  # id -> the contact as last told
doctype = ('<?xml version="1.0"?>\n<!DOCTYPE ActiveSync PUBLIC "-//MICROSOFT//DTD ActiveSync//EN" '
           '"http://www.microsoft.com/">\n')


def convert(tool, data, *options):
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "in")
        target = os.path.join(folder, "out")
        with open(source, "wb") as f:
            f.write(data)
        subprocess.run([tool, *options, "-o", target, source], check=True, capture_output=True)
        with open(target, "rb") as f:
            return f.read()


def contact_xml(c):
    out = "<contacts:FirstName>%s</contacts:FirstName><contacts:LastName>%s</contacts:LastName>" % (
        escape(c["first"]), escape(c["last"]))
    if c.get("phone"):
        out += "<contacts:BusinessPhoneNumber>%s</contacts:BusinessPhoneNumber>" % escape(c["phone"])
    if c.get("mobile"):
        out += "<contacts:MobilePhoneNumber>%s</contacts:MobilePhoneNumber>" % escape(c["mobile"])
    return out


def sync_answer(sync_key, window):
    if sync_key == "0":
        sent.clear()
        commands = []
        more = False
        next_key = "1"
    else:
        with open(contacts_file) as f:
            now = {c["id"]: c for c in json.load(f)}
        # Each change with what it makes of "sent" once it is told.
        changes = []
        for cid, c in now.items():
            if cid not in sent:
                changes.append(("<Add><ServerId>%s</ServerId><ApplicationData>%s</ApplicationData></Add>" % (
                    cid, contact_xml(c)), cid, c))
            elif sent[cid] != c:
                changes.append(("<Change><ServerId>%s</ServerId><ApplicationData>%s</ApplicationData></Change>" % (
                    cid, contact_xml(c)), cid, c))
        for cid in list(sent):
            if cid not in now:
                changes.append(("<Delete><ServerId>%s</ServerId></Delete>" % cid, cid, None))
        more = len(changes) > window
        commands = []
        for text, cid, c in changes[:window]:
            commands.append(text)
            if c is None:
                del sent[cid]
            else:
                sent[cid] = c
        next_key = str(int(sync_key) + 1)
    body = ""
    if more:
        body += "<MoreAvailable/>"
    if commands:
        body += "<Commands>%s</Commands>" % "".join(commands)
    return ('<Sync xmlns="AirSync:" xmlns:contacts="Contacts:"><Collections><Collection><SyncKey>%s</SyncKey>'
            '<CollectionId>5</CollectionId><Status>1</Status>%s</Collection></Collections></Sync>') % (
                next_key, body)


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def reply(self, status, data):
        self.send_response(status)
        if data:
            self.send_header("Content-Type", "application/vnd.ms-sync.wbxml")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        with lock:
            try:
                xml = convert("wbxml2xml", body, "-l", "ACTIVESYNC", "-m", "0").decode("utf-8", "replace") if body else ""
            except subprocess.CalledProcessError:
                xml = "undecodable"
            with open(log_file, "a") as out:
                out.write(json.dumps({"path": self.path, "xml": xml,
                                      "version": self.headers.get("MS-ASProtocolVersion", "")}) + "\n")
            if self.headers.get("Authorization", "") != expected:
                self.reply(401, b"")
                return
            if "Cmd=FolderSync" in self.path:
                answer = ('<FolderSync xmlns="FolderHierarchy:"><Status>1</Status><SyncKey>1</SyncKey><Changes>'
                          '<Count>2</Count><Add><ServerId>2</ServerId><ParentId>0</ParentId>'
                          '<DisplayName>Inbox</DisplayName><Type>2</Type></Add><Add><ServerId>5</ServerId>'
                          '<ParentId>0</ParentId><DisplayName>Contacts</DisplayName><Type>9</Type></Add>'
                          '</Changes></FolderSync>')
            elif "Cmd=Sync" in self.path:
                found = re.search(r"<SyncKey>([^<]*)</SyncKey>", xml)
                size = re.search(r"<WindowSize>([0-9]+)</WindowSize>", xml)
                answer = sync_answer(found.group(1).strip() if found else "0", int(size.group(1)) if size else 100)
            else:
                self.reply(400, b"")
                return
            self.reply(200, convert("xml2wbxml", (doctype + answer).encode("utf-8"), "-a", "-n"))

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
serve_until_stopped(server, port_file)
