#!/usr/bin/python3
"""Checks session descriptions against the SDP grammar (RFC 8866) and the
grammars of the attributes a call port writes: rtpmap/fmtp (RFC 8866,
RFC 7587 for opus), crypto (RFC 4568), rtcp-xr (RFC 3611), ICE (RFC 8839,
priorities per RFC 8445). Descriptions in the input file are separated by
lines "--". Prints "ok <count>" or the first fault and exits 1."""
import base64
import ipaddress
import re
import sys

TOKEN = r"[!#$%&'*+\-.0-9A-Z^_`a-z{|}~]+"
ICE_CHAR = r"[A-Za-z0-9+/]"
XR_FORMATS = [
    r"pkt-loss-rle(=\d+)?", r"pkt-dup-rle(=\d+)?", r"pkt-rcpt-times(=\d+)?",
    r"rcvr-rtt=(all|sender)(:\d+)?", r"stat-summary(=(loss|dup|jitt|TTL|HL)(,(loss|dup|jitt|TTL|HL))*)?",
    r"voip-metrics",
]
SUITES = {"AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32", "F8_128_HMAC_SHA1_80"}
DIRECTIONS = {"sendrecv", "sendonly", "recvonly", "inactive"}


class Fault(Exception):
    pass


def need(cond, what, line):
    if not cond:
        raise Fault(f"{what}: {line!r}")


def check_address(addr, line):
    try:
        ipaddress.IPv4Address(addr)
    except ValueError:
        raise Fault(f"bad IPv4 address: {line!r}")


def check_attribute(line, section):
    m = re.fullmatch(r"a=(" + TOKEN + r")(?::([^\r\n\0]*))?", line)
    need(m, "attribute grammar", line)
    name, value = m.group(1), m.group(2)
    if section is None:
        return
    if name == "rtpmap":
        r = re.fullmatch(r"(\d{1,3}) (" + TOKEN + r")/(\d+)(?:/(\d+))?", value or "")
        need(r, "rtpmap grammar", line)
        need(r.group(1) in section["formats"], "rtpmap for a format not on the m= line", line)
        if r.group(2).lower() == "opus":
            need(r.group(3) == "48000" and r.group(4) == "2", "opus must be opus/48000/2", line)
        section["rtpmap"].add(r.group(1))
    elif name == "fmtp":
        r = re.fullmatch(r"(\d{1,3}) (\S.*)", value or "")
        need(r, "fmtp grammar", line)
        need(r.group(1) in section["rtpmap"], "fmtp before or without its rtpmap", line)
    elif name == "crypto":
        r = re.fullmatch(r"(\d{1,9}) (\S+) inline:([A-Za-z0-9+/=]+)", value or "")
        need(r, "crypto grammar", line)
        need(r.group(2) in SUITES, "unknown crypto suite", line)
        need(len(base64.b64decode(r.group(3), validate=True)) == 30, "key material is not 30 bytes", line)
        section["crypto"] = True
    elif name == "ptime":
        need(re.fullmatch(r"\d+(\.\d+)?", value or ""), "ptime grammar", line)
    elif name == "rtcp-xr":
        words = (value or "").split(" ")
        need(all(w for w in words), "rtcp-xr separator", line)
        for w in words:
            need(any(re.fullmatch(f, w) for f in XR_FORMATS), "rtcp-xr format", line)
    elif name in DIRECTIONS:
        need(value is None, "direction with a value", line)
        section["directions"] += 1
    elif name == "ice-ufrag":
        need(re.fullmatch(ICE_CHAR + "{4,256}", value or ""), "ice-ufrag grammar", line)
        section["ufrag"] = True
    elif name == "ice-pwd":
        need(re.fullmatch(ICE_CHAR + "{22,256}", value or ""), "ice-pwd grammar", line)
        section["pwd"] = True
    elif name == "candidate":
        r = re.fullmatch(ICE_CHAR + r"{1,32}" + r" (\d{1,5}) (UDP|udp) (\d{1,10}) (\S+) (\d{1,5}) typ (host|srflx|prflx|relay)",
                         value or "")
        need(r, "candidate grammar", line)
        component, priority = int(r.group(1)), int(r.group(3))
        need(1 <= component <= 256, "component id", line)
        need(1 <= priority <= 2**31 - 1, "priority range", line)
        if r.group(6) == "host":
            need(priority == (2**24) * 126 + (2**8) * 65535 + (256 - component), "host priority formula", line)
        check_address(r.group(4), line)
        need(0 < int(r.group(5)) < 65536, "candidate port", line)
        section["candidates"] += 1


def check(text):
    need(text.endswith("\r\n"), "last line without CRLF", text[-20:])
    lines = text[:-2].split("\r\n")
    for line in lines:
        need(len(line) >= 2 and line[1] == "=" and line[0].islower(), "type=value", line)
        need("\n" not in line and "\r" not in line, "bare line break", line)
    types = [l[0] for l in lines]
    session_end = types.index("m") if "m" in types else len(types)
    order = "".join(types[:session_end])
    need(re.fullmatch(r"vos(i)?(u)?(e*)(p*)(c)?(b*)(t)+(k)?(a*)", order), "session line order", order)
    need(lines[0] == "v=0", "version", lines[0])
    o = lines[1][2:].split(" ")
    need(len(o) == 6 and re.fullmatch(r"\d+", o[1]) and re.fullmatch(r"\d+", o[2]) and o[3] == "IN" and o[4] == "IP4",
         "origin grammar", lines[1])
    check_address(o[5], lines[1])
    need(len(lines[2]) > 2, "empty session name", lines[2])
    has_session_c = False
    for line in lines[:session_end]:
        if line.startswith("c="):
            c = line[2:].split(" ")
            need(len(c) == 3 and c[:2] == ["IN", "IP4"], "connection grammar", line)
            check_address(c[2], line)
            has_session_c = True
        elif line.startswith("t="):
            need(re.fullmatch(r"\d+ \d+", line[2:]), "timing grammar", line)
        elif line.startswith("a="):
            check_attribute(line, None)
    sections = 0
    i = session_end
    while i < len(lines):
        m = re.fullmatch(r"m=(" + TOKEN + r") (\d{1,5}) (" + TOKEN + r"(?:/" + TOKEN + r")*)((?: " + TOKEN + r")+)",
                         lines[i])
        need(m, "media line grammar", lines[i])
        formats = m.group(4).split()
        proto = m.group(3)
        if "RTP" in proto:
            for f in formats:
                need(re.fullmatch(r"\d{1,3}", f) and int(f) <= 127, "RTP format is a payload type", lines[i])
        section = {"formats": set(formats), "rtpmap": set(), "crypto": False, "directions": 0,
                   "ufrag": False, "pwd": False, "candidates": 0}
        i += 1
        kinds = ""
        while i < len(lines) and not lines[i].startswith("m="):
            kinds += lines[i][0]
            if lines[i].startswith("a="):
                check_attribute(lines[i], section)
            i += 1
        need(re.fullmatch(r"(i)?(c*)(b*)(k)?(a*)", kinds), "media line order", kinds)
        need(has_session_c or "c" in kinds, "no connection address", proto)
        need(section["directions"] <= 1, "more than one direction", proto)
        if "RTP" in proto:
            for f in formats:
                need(int(f) < 96 or f in section["rtpmap"], "dynamic payload type without rtpmap", f)
        if proto == "RTP/SAVP":
            need(section["crypto"], "RTP/SAVP without crypto line", proto)
        need(section["ufrag"] == section["pwd"], "ice-ufrag and ice-pwd come together", proto)
        need(section["candidates"] == 0 or section["ufrag"], "candidates without credentials", proto)
        sections += 1
    need(sections > 0, "no media section", text[:40])


def main():
    data = open(sys.argv[1], "rb").read().decode("utf-8")
    parts = [p for p in data.split("--\n") if p]
    try:
        for p in parts:
            check(p)
    except Fault as f:
        print("fault:", f)
        return 1
    print("ok", len(parts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
