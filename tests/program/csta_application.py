#!/usr/bin/python3
# An ECMA-323 application over the CSTA TCP framing (two zero bytes, the
# 16-bit frame length, a 4-byte invoke id, the XML document), as a CTI
# client uses the PBX: it logs in with a wrong and then the right password,
# watches two devices, and follows a call between them and a call it makes
# itself.
#
#   csta_application.py PORT OUT_FILE GO_FILE USER PASSWORD DOMAIN CALLER CALLEE
#
# Every message it gets is one line of OUT_FILE: the invoke id, the root
# element's name and the values it found (callID, monitorCrossRefID, the
# snapshot's callIDs, a defined error). The steps:
#  1. StartApplicationSession with a wrong password, then the right one;
#  2. MonitorStart of CALLER and CALLEE, then the line "monitoring";
#  3. once CALLEE's monitor saw its first EstablishedEvent, SnapshotDevice
#     of CALLEE;
#  4. once both monitors saw a ConnectionClearedEvent, it waits for GO_FILE
#     and asks MakeCall from CALLER to CALLEE (doNotPrompt);
#  5. once CALLEE's monitor saw the made call established, ClearConnection
#     of CALLER's connection; once both monitors saw that call cleared,
#     StopApplicationSession with a wrong sessionID and then its own, and
#     it ends.
# Each wait is bounded generously; running out ends the script with
# "timeout".
import os
import re
import socket
import struct
import sys
import time

ECMA_323 = "http://www.ecma-international.org/standards/ecma-323/csta/ed4"
ECMA_354 = "http://www.ecma-international.org/standards/ecma-354/appl_session"

port, out_name, go_file, user, password, domain, caller, callee = sys.argv[1:9]
out = open(out_name, "w")
invoke = 100


def note(text):
    print(text, file=out, flush=True)


def send(s, body):
    global invoke
    invoke += 1
    data = body.encode()
    s.sendall(b"\0\0" + struct.pack(">H", len(data) + 8) + ("%04d" % invoke).encode() + data)


def read_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_frame(s):
    head = read_exact(s, 8)
    if head is None:
        return None, None
    body = read_exact(s, struct.unpack(">H", head[2:4])[0] - 8)
    return head[4:8].decode(), body.decode()


def value(body, name):
    m = re.search("<" + name + ">([^<]*)</" + name + ">", body)
    return m.group(1) if m else ""


def root(body):
    m = re.search(r"<([A-Za-z]+)[ >/]", body.split("?>", 1)[-1])
    return m.group(1) if m else "?"


def start_session(s, secret):
    send(s, '<?xml version="1.0" encoding="UTF-8"?><StartApplicationSession xmlns="%s">'
            "<applicationInfo><applicationID>cti-test</applicationID><applicationSpecificInfo>"
            "<sessionLoginInfo><userName>%s</userName><password>%s</password><domain>%s</domain>"
            "</sessionLoginInfo></applicationSpecificInfo></applicationInfo>"
            "<requestedProtocolVersions><protocolVersion>%s</protocolVersion></requestedProtocolVersions>"
            "</StartApplicationSession>" % (ECMA_354, user, secret, domain, ECMA_323))


s = socket.create_connection(("127.0.0.1", int(port)), timeout=150)
deadline = time.time() + 600
sent_snapshot = made = cleared_made = False
made_call = ""
first_cleared = set()
made_cleared = set()
session = ""
refs = {}

start_session(s, "not-" + password)
while True:
    if time.time() > deadline:
        note("timeout")
        break
    try:
        got, body = read_frame(s)
    except socket.timeout:
        note("timeout")
        break
    if body is None:
        note("closed")
        break
    name = root(body)
    ref = value(body, "monitorCrossRefID")
    line = "%s %s callID=%s ref=%s" % (got, name, value(body, "callID"), ref)
    if "definedError" in body:
        line += " error=" + value(body, "definedError")
    if name == "SnapshotDeviceResponse":
        line += " calls=" + ",".join(re.findall(r"<callID>([^<]*)</callID>", body))
    note(line)
    device = refs.get(ref, "")
    if name == "StartApplicationSessionNegResponse" and not session:
        start_session(s, password)
    elif name == "StartApplicationSessionPosResponse":
        session = value(body, "sessionID")
        send(s, '<MonitorStart xmlns="%s"><monitorObject><deviceObject>%s</deviceObject></monitorObject>'
                "</MonitorStart>" % (ECMA_323, caller))
    elif name == "MonitorStartResponse":
        refs[ref] = caller if not refs else callee
        if len(refs) == 1:
            send(s, '<MonitorStart xmlns="%s"><monitorObject><deviceObject>%s</deviceObject></monitorObject>'
                    "</MonitorStart>" % (ECMA_323, callee))
        else:
            note("monitoring")
    elif name == "EstablishedEvent" and device == callee and not sent_snapshot:
        sent_snapshot = True
        send(s, '<SnapshotDevice xmlns="%s"><snapshotObject>%s</snapshotObject></SnapshotDevice>'
                % (ECMA_323, callee))
    elif name == "ConnectionClearedEvent" and not made:
        first_cleared.add(device)
        if len(first_cleared) == 2:
            note("first call cleared")
            while not os.path.exists(go_file) and time.time() < deadline:
                time.sleep(0.2)
            made = True
            send(s, '<MakeCall xmlns="%s"><callingDevice>%s</callingDevice>'
                    "<calledDirectoryNumber>%s</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate>"
                    "</MakeCall>" % (ECMA_323, caller, callee))
    elif name == "MakeCallResponse":
        made_call = value(body, "callID")
    elif name == "EstablishedEvent" and device == callee and made and not cleared_made:
        cleared_made = True
        send(s, '<ClearConnection xmlns="%s"><connectionToBeCleared><callID>%s</callID><deviceID>%s</deviceID>'
                "</connectionToBeCleared></ClearConnection>" % (ECMA_323, made_call, caller))
    elif name == "ConnectionClearedEvent" and made:
        made_cleared.add(device)
        if len(made_cleared) == 2:
            send(s, '<StopApplicationSession xmlns="%s"><sessionID>no-such-session</sessionID>'
                    "</StopApplicationSession>" % ECMA_354)
    elif name == "StopApplicationSessionNegResponse":
        send(s, '<StopApplicationSession xmlns="%s"><sessionID>%s</sessionID></StopApplicationSession>'
                % (ECMA_354, session))
    elif name == "StopApplicationSessionPosResponse":
        break
