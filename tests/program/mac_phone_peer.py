#!/usr/bin/python3
"""A phone not yet assigned, as far as SIP goes: it registers with its MAC
address as user name and no credentials, then waits for the NOTIFY that
tells it to fetch its configuration again (it comes in a dialog of its own,
so a scripted UAC that matches messages by Call-ID cannot take it).

Usage: mac_phone_peer.py SERVER_PORT MAC DOMAIN LIMIT_SECONDS

Prints "registered" after the 200, then for the NOTIFY its request line
and its Event header ("event=..."), answers it with 200 and exits 0; exits
1 when no 200 or no NOTIFY comes within the limit. Loopback only.
"""
import socket
import sys
import time


def headers_of(message):
    head = message.split("\r\n\r\n", 1)[0].split("\r\n")
    return head[0], head[1:]


def header(lines, name):
    for line in lines:
        key, _, value = line.partition(":")
        if key.strip().lower() == name.lower():
            return value.strip()
    return None


def main():
    server_port, mac, domain, limit = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    server = ("127.0.0.1", server_port)
    call_id = "mac-%d-%d@127.0.0.1" % (port, int(time.time()))
    register = (
        "REGISTER sip:127.0.0.1:%d SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-mac-%d;rport\r\n"
        "From: <sip:%s@%s>;tag=mac%d\r\n"
        "To: <sip:%s@%s>\r\n"
        "Call-ID: %s\r\n"
        "CSeq: 1 REGISTER\r\n"
        "Contact: <sip:%s@127.0.0.1:%d>\r\n"
        "Max-Forwards: 70\r\n"
        "User-Agent: AcmePhone/1.0\r\n"
        "Expires: 300\r\n"
        "Content-Length: 0\r\n\r\n"
    ) % (server_port, port, port, mac, domain, port, mac, domain, call_id, mac, port)
    end = time.time() + limit
    registered = False
    resend = 0.0
    while time.time() < end:
        if not registered and time.time() >= resend:
            s.sendto(register.encode(), server)
            resend = time.time() + 2.0
        s.settimeout(max(0.1, min(1.0, end - time.time())))
        try:
            data, source = s.recvfrom(65535)
        except socket.timeout:
            continue
        text = data.decode("utf-8", "replace")
        first, lines = headers_of(text)
        if first.startswith("SIP/2.0 "):
            if not registered and header(lines, "Call-ID") == call_id and first.startswith("SIP/2.0 200"):
                registered = True
                print("registered", flush=True)
            continue
        if not first.startswith("NOTIFY "):
            continue
        answer = "SIP/2.0 200 OK\r\n"
        for name in ("Via", "From", "To", "Call-ID", "CSeq"):
            for line in lines:
                if line.partition(":")[0].strip().lower() == name.lower():
                    answer += line + ("" if name != "To" or ";tag=" in line else ";tag=phone") + "\r\n"
        answer += "Content-Length: 0\r\n\r\n"
        s.sendto(answer.encode(), source)
        print(first, flush=True)
        print("event=%s" % header(lines, "Event"), flush=True)
        return 0
    print("registered" if registered else "no 200 to the REGISTER", flush=True)
    print("no NOTIFY", flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main())
