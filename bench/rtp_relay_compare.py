#!/usr/bin/python3
"""RTP relay through the started server beside rtpengine, in one run.

Both servers run at once: rtpengine (userspace relay,
bench/rtpengine/rtpengine.conf, its ports kept below the program's) and
the program (folder made by bench/call_setup: domain 127.0.0.1, accounts
1000..1019, a trunk whose address is 127.0.0.2) with two small user agents
of this script: a callee that registers as 1000 (digest) and answers every
INVITE, and a caller on 127.0.0.2 that places 10, 100 and 400 calls to
1000. Each call joins two call ports of the program; rtpengine gets one
call per stream over its control protocol with the same offer and answer.
Then the caller side of every stream sends 20 ms PCMU (one 172-byte packet
per 20 ms) to the port the server answered, and the callee sockets count
what the server passed on: the same packets, streams, pacing and count for
both. Two modes:
  pass-through   the callee answers PCMU: packets are relayed undecoded;
  PCMU->G.722    the callee answers G.722 only: every packet is decoded and
                 re-encoded (ours by the callee port's media clock;
                 rtpengine with codec-transcode, the offer asking for G.722
                 beside PCMU).
The figure is the CPU each server used while the packets flowed (user and
system, all threads, read in nanoseconds from each process's CPU-time
clock, the same way for both), per 1000 packets received at the callee
sockets. A step lasts --secs seconds and goes on until the server used
--min-cpu CPU-seconds (at most --max-secs), so that no figure rests on a
few ticks. Per stream count and mode the streams are set up through both
servers and warmed up (every callee socket heard), then --rounds rounds
take the two servers in turn (the first round ours first, the next
rtpengine first, and so on), each round printed with the machine's load;
the table gives the medians and their ratio ours / rtpengine's in the
same mode (below 1: we use less CPU), then every round's figures. The
transcoding figure is also given against rtpengine's pass-through.

Last, and labelled as such, the in-process loop of the media benchmark
(media_bench relay_ports): the relay functions alone, without the RTP
thread's poll, wake-ups and sockets.

Usage: bench/rtp_relay_compare.py BUILD_DIR [--secs S] [--min-cpu S]
[--max-secs S] [--rounds N] [--counts 10,100,400]
[--modes pass-through,transcoding] [--no-rtpengine] [--no-in-process].
Loopback only. Without rtpengine installed only our figures are printed.
"""
import argparse
import contextlib
import csv
import hashlib
import io
import os
import re
import selectors
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sip_bench import (CALLER_ADDRESS, print_log_tail, program_started, running, scratch,  # noqa: E402
                       wait_for_sip)
from syscall_count import tree_pids  # noqa: E402

CALLEE = "1000"
PASSWORD = "pw1000"
PAYLOAD = b"\xff" * 160


# --- the CPU clock -------------------------------------------------------

def process_cpu_ns(pid):
    """The CPU time (user and system, of every thread, ended ones included)
    of one process in nanoseconds, read from its CPU-time clock; None once
    it is gone."""
    try:
        return time.clock_gettime_ns(((~pid) << 3) | 2)
    except OSError:
        return None


class cpu_clock:
    """The CPU nanoseconds of a server: its process and the processes below
    it when the clock was made, read the same way for both servers."""

    def __init__(self, root):
        self.pids = tree_pids(root)

    def read(self):
        return {pid: process_cpu_ns(pid) for pid in self.pids}

    @staticmethod
    def seconds(before, after):
        return sum(after[pid] - before[pid] for pid in before
                   if before[pid] is not None and after.get(pid) is not None) / 1e9


def load_text():
    return "load %.2f %.2f %.2f" % os.getloadavg()


# --- the streams ---------------------------------------------------------

class stream_set:
    """The media of one step: every sender sends its packets to its target
    (the server's port of that stream), the receivers count what the server
    passed on. The sequence numbers go on from step to step."""

    def __init__(self, senders, targets, receivers):
        self.senders = senders
        self.targets = targets
        self.receivers = receivers
        self.seq = 0


def send_streams(clock, streams, secs, min_cpu=0.0, limit=0.0):
    """The media loop of every step, for both servers alike: every sender
    one 172-byte PCMU packet per 20 ms to its target, the receivers drained
    meanwhile, for secs seconds and then on (up to limit seconds in all)
    until the server used min_cpu CPU-seconds, so that no figure rests on
    a few ticks; then half a second more for what is still in flight.
    Answers (sent, received, CPU seconds of the server, seconds)."""
    sel = selectors.DefaultSelector()
    for r in streams.receivers:
        sel.register(r, selectors.EVENT_READ)

    def drain(timeout):
        n = 0
        for key, _ in sel.select(timeout):
            try:
                while True:
                    key.fileobj.recv(2048)
                    n += 1
            except BlockingIOError:
                pass
        return n

    sent = recv = 0
    c0, t0 = clock.read(), time.time()
    tick = 0
    limit = max(limit, secs)
    while True:
        now = time.time()
        if now - t0 >= secs:
            # Once a second past the planned end: has the server used enough?
            if now - t0 >= limit or (tick % 50 == 0 and cpu_clock.seconds(c0, clock.read()) >= min_cpu):
                break
        if now >= t0 + tick * 0.02:
            seq = streams.seq
            for k, s in enumerate(streams.senders):
                hdr = struct.pack("!BBHII", 0x80, 0, seq & 0xFFFF, (seq * 160) & 0xFFFFFFFF, 1000 + k)
                s.sendto(hdr + PAYLOAD, streams.targets[k])
                sent += 1
            streams.seq += 1
            tick += 1
        recv += drain(0.002)
    end = time.time() + 0.5
    while time.time() < end:
        recv += drain(0.05)
    seconds = time.time() - t0
    cpu = cpu_clock.seconds(c0, clock.read())
    sel.close()
    return sent, recv, cpu, seconds


def warm_up(streams, limit=20.0):
    """Media until every receiver has had a packet (the server's ports
    latched their sources and settled), then a second more; False when
    some receiver had none within limit seconds."""
    heard = set()
    sel = selectors.DefaultSelector()
    for r in streams.receivers:
        sel.register(r, selectors.EVENT_READ)
    start = time.time()
    settled_at = None
    tick = 0
    try:
        while True:
            now = time.time()
            if settled_at is None and len(heard) == len(streams.receivers):
                settled_at = now
            if settled_at is not None and now - settled_at >= 1.0:
                return True
            if now - start >= limit:
                return False
            if now >= start + tick * 0.02:
                seq = streams.seq
                for k, s in enumerate(streams.senders):
                    hdr = struct.pack("!BBHII", 0x80, 0, seq & 0xFFFF, (seq * 160) & 0xFFFFFFFF, 1000 + k)
                    s.sendto(hdr + PAYLOAD, streams.targets[k])
                streams.seq += 1
                tick += 1
            for key, _ in sel.select(0.002):
                try:
                    while True:
                        key.fileobj.recv(2048)
                        heard.add(key.fileobj)
                except BlockingIOError:
                    pass
    finally:
        sel.close()


# --- rtpengine -------------------------------------------------------------

RTPE_NG_PORT = 22222


def wait_for_ng(port, proc, limit=30.0):
    end = time.time() + limit
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(0.5)
    try:
        while time.time() < end and proc.poll() is None:
            try:
                s.sendto(b"x1 d7:command4:pinge", ("127.0.0.1", port))
                if b"pong" in s.recv(1000):
                    return True
            except OSError:
                pass
        return False
    finally:
        s.close()


@contextlib.contextmanager
def rtpengine_started():
    """rtpengine with bench/rtpengine/rtpengine.conf, its ports kept below
    the program's (49152 and up: both run at once), answering on its
    control socket; None when it is not installed or did not answer."""
    if not shutil.which("rtpengine"):
        print("rtpengine not installed: no reference figures")
        yield None
        return
    with scratch("rtpe-") as run, running(subprocess.Popen(
            ["rtpengine", "--config-file=" + os.path.join(HERE, "rtpengine", "rtpengine.conf"),
             "--config-section=bench", "--pidfile=" + os.path.join(run, "rtpe.pid"), "--port-max=49151"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)) as proc:
        if not wait_for_ng(RTPE_NG_PORT, proc):
            print("rtpengine did not answer on 127.0.0.1:%d" % RTPE_NG_PORT)
            yield None
            return
        yield proc


class rtpengine_side:
    """The streams through rtpengine: one call per stream over its control
    protocol, the offer from the caller socket, the answer from the callee
    socket. For transcoding the offer asks for G.722 beside PCMU
    (codec-transcode) and the callee answers G.722 only."""
    label = "rtpengine"

    def __init__(self, proc):
        sys.path.insert(0, os.path.join(HERE, "rtpengine"))
        from rtp_relay_bench import Ng  # noqa: E402
        self.pid = proc.pid
        # One control socket for every step: rtpengine answers a repeated
        # request cookie from its cache.
        self.ng = Ng("127.0.0.1", RTPE_NG_PORT)
        self.calls = []
        self.sockets = []

    def set_up(self, n, transcode):
        from rtp_relay_bench import sdp_port  # noqa: E402
        callers, callees, targets = [], [], []
        try:
            for k in range(n):
                cs = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                cs.bind(("127.0.0.1", 0))
                ds = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                ds.bind(("127.0.0.1", 0))
                ds.setblocking(False)
                self.sockets += [cs, ds]
                callers.append(cs)
                callees.append(ds)
                cid = "bench-%s-%d-%d-%d" % ("tc" if transcode else "pt", os.getpid(), n, k)
                self.calls.append(cid)
                offer = {"command": "offer", "call-id": cid, "from-tag": "ft",
                         "sdp": sdp("127.0.0.1", cs.getsockname()[1], k, False)}
                if transcode:
                    offer["codec"] = {"transcode": ["G722"]}
                self.ng.req(offer)
                r = self.ng.req({"command": "answer", "call-id": cid, "from-tag": "ft", "to-tag": "tt",
                                 "sdp": sdp("127.0.0.1", ds.getsockname()[1], k, transcode)})
                if "sdp" not in r:
                    raise RuntimeError("answer without SDP: %r" % r)
                targets.append(("127.0.0.1", sdp_port(r["sdp"])))
        except (RuntimeError, OSError) as e:
            print("rtpengine %s: refused (%s)" % (mode_label(transcode), e))
            self.tear_down()
            return None
        return stream_set(callers, targets, callees)

    def tear_down(self):
        for cid in self.calls:
            try:
                self.ng.req({"command": "delete", "call-id": cid, "from-tag": "ft"})
            except (RuntimeError, OSError):
                pass
        self.calls = []
        for s in self.sockets:
            s.close()
        self.sockets = []


# --- the user agents for ours ------------------------------------------------

def header(text, name):
    m = re.search(r"^" + name + r"\s*:\s*(.*?)\r?$", text, re.I | re.M)
    return m.group(1) if m else ""


def headers(text, name):
    return re.findall(r"^" + name + r"\s*:\s*(.*?)\r?$", text, re.I | re.M)


def media_target(text):
    body = text.split("\r\n\r\n", 1)[1] if "\r\n\r\n" in text else ""
    c = re.search(r"c=IN IP4 (\S+)", body)
    m = re.search(r"m=audio (\d+)", body)
    if not c or not m:
        return None
    return c.group(1), int(m.group(1))


def sdp(address, port, session, transcode):
    """PCMU (G.722 for the transcoding callee) and telephone-event, as the
    phones of bench/sipp offer them: keys travel as events, so the program
    has no in-band tones to listen for."""
    codec = "9 101\r\na=rtpmap:9 G722/8000" if transcode else "0 101\r\na=rtpmap:0 PCMU/8000"
    return ("v=0\r\no=- %d 1 IN IP4 %s\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\nm=audio %d RTP/AVP %s\r\n"
            "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=sendrecv\r\n") % (
                session, address, address, port, codec)


class agent:
    """One UDP SIP socket: sends requests and waits for their answers, and
    answers any request the server sends (INVITE through a handler, the
    rest with 200) from a thread of its own."""

    def __init__(self, address, server_port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 0))
        self.sock.settimeout(0.2)
        self.address = address
        self.port = self.sock.getsockname()[1]
        self.server = ("127.0.0.1", server_port)
        self.answers = {}          # (call-id, cseq) -> last final response
        self.cond = threading.Condition()
        self.on_invite = None
        self.running = True
        self.branch = 0
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()

    def send(self, text, to=None):
        self.sock.sendto(text.encode(), to or self.server)

    def new_branch(self):
        self.branch += 1
        return "z9hG4bK-%d-%d-%d" % (os.getpid(), self.port, self.branch)

    def loop(self):
        while self.running:
            try:
                data, source = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            text = data.decode(errors="replace")
            if text.startswith("SIP/2.0"):
                code = int(text[8:11])
                if code >= 200:
                    key = (header(text, "Call-ID"), header(text, "CSeq"))
                    with self.cond:
                        self.answers[key] = text
                        self.cond.notify_all()
                continue
            method = text.split(" ", 1)[0]
            if method == "ACK":
                continue
            body = ""
            extra = ""
            to = header(text, "To")
            if method == "INVITE" and self.on_invite:
                body, tag = self.on_invite(text)
                if ";tag=" not in to:
                    to += ";tag=" + tag
                extra = "Contact: <sip:%s@%s:%d>\r\nContent-Type: application/sdp\r\n" % (
                    CALLEE, self.address, self.port)
            elif ";tag=" not in to:
                to += ";tag=a"
            reply = "SIP/2.0 200 OK\r\n"
            for via in headers(text, "Via"):
                reply += "Via: %s\r\n" % via
            for rr in headers(text, "Record-Route"):
                reply += "Record-Route: %s\r\n" % rr
            reply += ("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %s\r\n%sContent-Length: %d\r\n\r\n%s"
                      % (header(text, "From"), to, header(text, "Call-ID"), header(text, "CSeq"), extra,
                         len(body), body))
            self.send(reply, source)

    def transaction(self, build, call_id, cseq, limit=30.0):
        """Sends build(branch) until a final answer arrives (every 0.5 s)."""
        key = (call_id, cseq)
        end = time.time() + limit
        while time.time() < end:
            self.send(build(self.new_branch()))
            with self.cond:
                self.cond.wait_for(lambda: key in self.answers, timeout=0.5)
                if key in self.answers:
                    return self.answers.pop(key)
        return None


def digest(challenge, method, uri, user, password):
    fields = dict(re.findall(r'(\w+)="?([^",]*)"?', challenge))
    ha1 = hashlib.md5(("%s:%s:%s" % (user, fields.get("realm", ""), password)).encode()).hexdigest()
    ha2 = hashlib.md5(("%s:%s" % (method, uri)).encode()).hexdigest()
    text = 'Digest username="%s", realm="%s", nonce="%s", uri="%s", algorithm=MD5' % (
        user, fields.get("realm", ""), fields.get("nonce", ""), uri)
    if "auth" in fields.get("qop", "").split(","):
        cnonce = "0a4f113b"
        response = hashlib.md5(("%s:%s:00000001:%s:auth:%s" % (ha1, fields["nonce"], cnonce, ha2)).encode())
        text += ', qop=auth, nc=00000001, cnonce="%s"' % cnonce
    else:
        response = hashlib.md5(("%s:%s:%s" % (ha1, fields.get("nonce", ""), ha2)).encode())
    text += ', response="%s"' % response.hexdigest()
    if "opaque" in fields:
        text += ', opaque="%s"' % fields["opaque"]
    return text


def register(callee):
    uri = "sip:127.0.0.1:%d" % callee.server[1]
    call_id = "reg-%d@bench" % callee.port
    auth = ""
    for cseq in (1, 2):
        def build(branch, cseq=cseq, auth=auth):
            return ("REGISTER %s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=%s\r\nMax-Forwards: 70\r\n"
                    "From: <sip:%s@127.0.0.1>;tag=r%d\r\nTo: <sip:%s@127.0.0.1>\r\nCall-ID: %s\r\n"
                    "CSeq: %d REGISTER\r\nContact: <sip:%s@127.0.0.1:%d>\r\nExpires: 3600\r\n%s"
                    "Content-Length: 0\r\n\r\n" % (uri, callee.port, branch, CALLEE, callee.port, CALLEE, call_id,
                                                   cseq, CALLEE, callee.port, auth))
        answer = callee.transaction(build, call_id, "%d REGISTER" % cseq)
        if answer is None:
            return False
        code = int(answer[8:11])
        if code == 200:
            return True
        if code != 401:
            return False
        auth = "Authorization: %s\r\n" % digest(header(answer, "WWW-Authenticate"), "REGISTER", uri, CALLEE,
                                                 PASSWORD)
    return False


class bench_call:
    pass


def place_call(caller, n, transcode, tag):
    """One call to 1000 with PCMU offered; answers a bench_call with the
    caller's RTP socket and the program's media address, or None."""
    call = bench_call()
    call.rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    call.rtp.bind((CALLER_ADDRESS, 0))
    call.call_id = "rtp-%s-%d-%d@bench" % (tag, os.getpid(), n)
    call.from_tag = "c%d" % n
    target = "sip:%s@127.0.0.1:%d" % (CALLEE, caller.server[1])
    body = sdp(CALLER_ADDRESS, call.rtp.getsockname()[1], n, False)

    def invite(branch):
        return ("INVITE %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=%s\r\nMax-Forwards: 70\r\n"
                "From: <sip:+4930555@%s>;tag=%s\r\nTo: <sip:%s@127.0.0.1>\r\nCall-ID: %s\r\nCSeq: 1 INVITE\r\n"
                "Contact: <sip:+4930555@%s:%d>\r\nContent-Type: application/sdp\r\nContent-Length: %d\r\n\r\n%s"
                % (target, CALLER_ADDRESS, caller.port, branch, CALLER_ADDRESS, call.from_tag, CALLEE, call.call_id,
                   CALLER_ADDRESS, caller.port, len(body), body))
    answer = caller.transaction(invite, call.call_id, "1 INVITE")
    if answer is None or int(answer[8:11]) != 200:
        call.rtp.close()
        return None
    call.to = header(answer, "To")
    contact = re.search(r"<([^>]+)>", header(answer, "Contact"))
    call.remote = contact.group(1) if contact else target
    call.routes = "".join("Route: %s\r\n" % r for r in reversed(headers(answer, "Record-Route")))
    call.media = media_target(answer)
    caller.send(in_dialog(caller, call, "ACK", 1, caller.new_branch()))
    return call if call.media else None


def in_dialog(caller, call, method, cseq, branch):
    return ("%s %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=%s\r\n%sMax-Forwards: 70\r\n"
            "From: <sip:+4930555@%s>;tag=%s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d %s\r\nContent-Length: 0\r\n\r\n"
            % (method, call.remote, CALLER_ADDRESS, caller.port, branch, call.routes, CALLER_ADDRESS,
               call.from_tag, call.to, call.call_id, cseq, method))


def hang_up(caller, call):
    caller.transaction(lambda branch: in_dialog(caller, call, "BYE", 2, branch), call.call_id, "2 BYE", limit=10)
    call.rtp.close()


class own_side:
    """The streams through the program: the callee registered once; per
    step set-up the caller places one call to it per stream, and the caller
    socket of each call sends to the port the program answered."""
    label = "ours"

    def __init__(self, proc, port):
        self.pid = proc.pid
        self.callee = agent("127.0.0.1", port)
        self.caller = agent(CALLER_ADDRESS, port)
        self.calls = []
        self.receivers = []
        self.lock = threading.Lock()

    def close(self):
        self.tear_down()
        self.caller.close()
        self.callee.close()

    def register(self):
        return register(self.callee)

    def set_up(self, n, transcode):
        def on_invite(text):
            with self.lock:
                r = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                r.bind(("127.0.0.1", 0))
                r.setblocking(False)
                self.receivers.append(r)
                count = len(self.receivers)
            return sdp("127.0.0.1", r.getsockname()[1], count, transcode), "e%d" % count
        self.callee.on_invite = on_invite
        tag = "t" if transcode else "p"
        for k in range(n):
            call = place_call(self.caller, k, transcode, "%s%d" % (tag, n))
            if call is None:
                print("ours: call %d of %d was not answered" % (k + 1, n))
                self.tear_down()
                return None
            self.calls.append(call)
        with self.lock:
            receivers = list(self.receivers)
        if len(receivers) != n:
            print("ours: %d callee sockets for %d calls" % (len(receivers), n))
            self.tear_down()
            return None
        return stream_set([c.rtp for c in self.calls], [c.media for c in self.calls], receivers)

    def tear_down(self):
        for call in self.calls:
            hang_up(self.caller, call)
        self.calls = []
        with self.lock:
            for r in self.receivers:
                r.close()
            self.receivers = []
        self.callee.on_invite = None


def mode_label(transcode):
    return "PCMU->G.722" if transcode else "pass-through"


def median(values):
    return sorted(values)[len(values) // 2]


def measure_count(sides, n, transcode, args):
    """The steps of one stream count in one mode: the streams set up
    through every side, warmed up, then args.rounds rounds with the sides
    taken in turn (the first round in the order given, the next reversed,
    and so on), so that both see the same machine. Answers {label:
    [CPU-s per 1000 packets of each round]} for the sides whose streams
    came up."""
    label = mode_label(transcode)
    ready = []
    try:
        for side in sides:
            streams = side.set_up(n, transcode)
            if streams is None:
                continue
            if not warm_up(streams):
                print("%s %s: %d streams: not every callee socket got media" % (side.label, label, n))
                side.tear_down()
                continue
            ready.append((side, streams, cpu_clock(side.pid)))
        figures = {side.label: [] for side, _, _ in ready}
        for r in range(args.rounds):
            for side, streams, clock in (ready if r % 2 == 0 else ready[::-1]):
                load = load_text()
                sent, recv, cpu, seconds = send_streams(clock, streams, args.secs, args.min_cpu, args.max_secs)
                per_1000 = 1000 * cpu / max(recv, 1)
                print("%s %s: round %d: %d streams x 50 pps for %.1f s: sent %d, relayed+received %d (loss %.2f%%), "
                      "%.0f pkt/s; CPU %.3f s = %.4f CPU-s per 1000 packets (%.0f%% of one core); %s"
                      % (side.label, label, r + 1, n, seconds, sent, recv, 100.0 * (sent - recv) / max(sent, 1),
                         recv / seconds, cpu, per_1000, 100 * cpu / seconds, load))
                if recv > sent // 2:
                    figures[side.label].append(per_1000)
        return {k: v for k, v in figures.items() if v}
    finally:
        for side, _, _ in ready:
            side.tear_down()


# --- the in-process loop -----------------------------------------------------

def in_process(build):
    binary = os.path.join(build, "bench", "media_bench")
    if not os.path.exists(binary):
        return {}
    with tempfile.NamedTemporaryFile(suffix=".csv") as f:
        subprocess.run([binary, "--benchmark_filter=relay_ports", "--benchmark_min_time=0.3",
                        "--benchmark_out=" + f.name, "--benchmark_out_format=csv"],
                       check=True, capture_output=True, text=True)
        out = open(f.name).read()
    start = out.index("name,")
    figures = {}
    for row in csv.DictReader(io.StringIO(out[start:])):
        m = re.match(r"relay_ports/transcode:(\d)/ports:(\d+)", row["name"])
        if m and row.get("cpu_s_per_1000"):
            figures[(int(m.group(1)), int(m.group(2)))] = float(row["cpu_s_per_1000"])
    return figures


def sides_started(stack, build, prefix, with_rtpengine):
    """(own, peer, proc) on stack: rtpengine started (peer None without it,
    or when it did not start), then the program on a fresh folder (proc)
    with its callee registered; exits when ours does not come up."""
    peer = None
    if with_rtpengine:
        rtpe = stack.enter_context(rtpengine_started())
        peer = rtpengine_side(rtpe) if rtpe else None
        if peer:
            stack.callback(peer.tear_down)
    proc, port, run_dir = stack.enter_context(program_started(build, prefix, "call_setup", [CALLER_ADDRESS]))
    if not wait_for_sip(port, proc):
        print("ours did not answer on 127.0.0.1:%d" % port)
        print_log_tail(run_dir)
        sys.exit(1)
    own = own_side(proc, port)
    stack.callback(own.close)
    if not own.register():
        print("ours: the callee did not register")
        print_log_tail(run_dir)
        sys.exit(1)
    return own, peer, proc


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--secs", type=float, default=5.0, help="seconds of media per step at least")
    parser.add_argument("--min-cpu", type=float, default=0.15,
                        help="CPU-seconds a server uses in a step at least (the step goes on until then)")
    parser.add_argument("--max-secs", type=float, default=40.0, help="seconds of media per step at most")
    parser.add_argument("--rounds", type=int, default=3, help="steps per server, stream count and mode")
    parser.add_argument("--counts", default="10,100,400", help="streams (calls) per step")
    parser.add_argument("--no-in-process", action="store_true", help="leave out the media_bench table")
    parser.add_argument("--modes", default="pass-through,transcoding", help="which of the two modes run")
    parser.add_argument("--no-rtpengine", action="store_true", help="our figures only")
    args = parser.parse_args()
    counts = [int(x) for x in args.counts.split(",") if x]
    modes = [m == "transcoding" for m in args.modes.split(",") if m in ("pass-through", "transcoding")]
    figures = {}
    with contextlib.ExitStack() as stack:
        own, peer, _ = sides_started(stack, args.build, "pbx-rtp-", not args.no_rtpengine)
        sides = [own] + ([peer] if peer else [])
        for transcode in modes:
            for n in counts:
                for label, rounds in measure_count(sides, n, transcode, args).items():
                    figures[(label, transcode, n)] = rounds
        if not any(label == "ours" for label, _, _ in figures):
            print_log_tail(run_dir)

    print("RTP relay through the started server beside rtpengine, CPU-s per 1000 relayed packets, the median of "
          "%d rounds (ratio = ours / rtpengine's in the same mode; below 1: we use less CPU); %s"
          % (args.rounds, load_text()))
    print("%7s | %12s %12s %7s | %12s %12s %7s %16s" % (
        "streams", "rtpengine", "ours", "ratio", "rtpengine", "ours", "ratio", "ours / rtpe p-t"))
    print("%7s | %34s | %51s" % ("", "pass-through", "PCMU->G.722"))

    def med(label, transcode, n):
        rounds = figures.get((label, transcode, n))
        return median(rounds) if rounds else 0.0

    def ratio(x, r):
        return ("%7.2f" % (x / r)) if r > 0 and x > 0 else "    n/a"
    for n in counts:
        ref, pt = med("rtpengine", False, n), med("ours", False, n)
        ref_tc, tc = med("rtpengine", True, n), med("ours", True, n)
        print("%7d | %12.4f %12.4f %s | %12.4f %12.4f %s %16s" % (n, ref, pt, ratio(pt, ref), ref_tc, tc,
                                                                  ratio(tc, ref_tc), ratio(tc, ref).strip()))
    print("Each round (CPU-s per 1000 packets, ours / rtpengine's of the same round):")
    for transcode in modes:
        for n in counts:
            own_rounds = figures.get(("ours", transcode, n), [])
            peer_rounds = figures.get(("rtpengine", transcode, n), [])
            text = ", ".join(
                "%.4f / %.4f = %.2f" % (o, p, o / p) if p > 0 else "%.4f" % o
                for o, p in zip(own_rounds, peer_rounds + [0.0] * len(own_rounds)))
            print("  %-12s %4d streams: %s" % (mode_label(transcode), n, text or "n/a"))
    if not args.no_in_process:
        loop = in_process(args.build)
        if loop:
            print("In-process loop (media_bench relay_ports: relay functions only, no RTP thread, poll or "
                  "sockets), CPU-s per 1000 packets")
            print("%7s %14s %14s" % ("ports", "pass-through", "PCMU->G.722"))
            for n in sorted({k[1] for k in loop}):
                print("%7d %14.4f %14.4f" % (n, loop.get((0, n), 0.0), loop.get((1, n), 0.0)))
    if not any(label == "ours" for label, _, _ in figures):
        sys.exit(1)


if __name__ == "__main__":
    main()
