#!/usr/bin/python3
"""RTP relay through the started server beside rtpengine, in one run.

rtpengine (userspace relay, bench/rtpengine/rtpengine.conf) runs
bench/rtpengine/rtp_relay_bench.py: 10, 100 and 400 streams of 20 ms PCMU
from a caller socket through the relay to a callee socket; then the same
streams transcoded to G.722.

Ours: the program (folder made by bench/call_setup: domain 127.0.0.1,
accounts 1000..1019, a trunk whose address is 127.0.0.2) with two small
user agents of this script: a callee that registers as 1000 (digest) and
answers every INVITE, and a caller on 127.0.0.2 that places 10, 100 and 400
calls to 1000. Each call joins two call ports of the program; then the
caller side of every call sends the same 20 ms PCMU stream as the rtpengine
run to the port the program answered, and the callee sockets count what the
program's RTP thread passed on. Two modes:
  pass-through   the callee answers PCMU: packets are relayed undecoded;
  PCMU->G.722    the callee answers G.722 only: every packet is decoded and
                 re-encoded by the callee port's media clock.
The figure is the CPU (utime+stime, all threads) each process used while the
packets flowed, per 1000 packets received at the callee sockets, and the
ratio ours / rtpengine's in the same mode (below 1: we use less CPU):
rtpengine transcodes too when the offer asks for G.722 beside PCMU
(codec-transcode) and the callee answers G.722 only. The transcoding
figure is also given against rtpengine's pass-through.

Last, and labelled as such, the in-process loop of the media benchmark
(media_bench relay_ports): the relay functions alone, without the RTP
thread's poll, wake-ups and sockets.

Usage: bench/rtp_relay_compare.py BUILD_DIR [--secs S] [--counts 10,100,400]
[--modes pass-through,transcoding] [--no-rtpengine] [--no-in-process].
Loopback only. Without rtpengine installed only our figures are printed.
"""
import argparse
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
from sip_bench import (CALLER_ADDRESS, running, scratch, tree_cpu_seconds, wait_for_sip,  # noqa: E402
                       with_program)

CALLEE = "1000"
PASSWORD = "pw1000"
PAYLOAD = b"\xff" * 160


# --- rtpengine -------------------------------------------------------------

def wait_for_ng(port, limit=30.0):
    end = time.time() + limit
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(0.5)
    while time.time() < end:
        try:
            s.sendto(b"x1 d7:command4:pinge", ("127.0.0.1", port))
            if b"pong" in s.recv(1000):
                return True
        except OSError:
            pass
    return False


def rtpengine(counts, secs):
    if not shutil.which("rtpengine"):
        print("rtpengine not installed: no reference figures")
        return {}
    figures = {}
    with scratch("rtpe-") as run, running(subprocess.Popen(
            ["rtpengine", "--config-file=" + os.path.join(HERE, "rtpengine", "rtpengine.conf"),
             "--config-section=bench", "--pidfile=" + os.path.join(run, "rtpe.pid")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)) as proc:
        if not wait_for_ng(22222):
            print("rtpengine did not answer on 127.0.0.1:22222")
            return {}
        for n in counts:
            out = subprocess.run([sys.executable, os.path.join(HERE, "rtpengine", "rtp_relay_bench.py"),
                                  "--pid", str(proc.pid), "--streams", str(n), "--secs", str(secs),
                                  "--ng-calls", "20", "--ng-secs", "1"],
                                 check=True, capture_output=True, text=True).stdout
            m = re.search(r"loss ([\d.]+)%\), (\d+) pkt/s; rtpengine CPU [\d.]+ s = ([\d.]+) CPU-s per 1000", out)
            if m:
                figures[n] = float(m.group(3))
            for line in out.strip().splitlines():
                if line.startswith("rtp relay"):
                    print("rtpengine " + line)
        sys.path.insert(0, os.path.join(HERE, "rtpengine"))
        from rtp_relay_bench import Ng  # noqa: E402
        # One control socket for every round: rtpengine answers a repeated
        # request cookie from its cache.
        ng = Ng("127.0.0.1", 22222)
        for n in counts:
            result = rtpengine_transcoding(ng, proc.pid, n, secs)
            if result is not None:
                figures[("transcoding", n)] = result
    return figures


def rtpengine_transcoding(ng, pid, n, secs):
    """rtpengine transcoding PCMU to G.722: the offer carries PCMU and asks
    for G.722 as well (codec-transcode), the callee answers G.722 only; the
    same media loop as ours. None when rtpengine refuses (a build without
    transcoding)."""
    from rtp_relay_bench import sdp_port  # noqa: E402
    callers, callees, targets = [], [], []
    try:
        for k in range(n):
            cs = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            cs.bind(("127.0.0.1", 0))
            ds = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            ds.bind(("127.0.0.1", 0))
            ds.setblocking(False)
            callers.append(cs)
            callees.append(ds)
            cid = "tcbench-%d-%d" % (n, k)
            ng.req({"command": "offer", "call-id": cid, "from-tag": "ft", "codec": {"transcode": ["G722"]},
                    "sdp": sdp("127.0.0.1", cs.getsockname()[1], k, False)})
            r = ng.req({"command": "answer", "call-id": cid, "from-tag": "ft", "to-tag": "tt",
                        "sdp": sdp("127.0.0.1", ds.getsockname()[1], k, True)})
            if "sdp" not in r:
                raise RuntimeError("answer without SDP: %r" % r)
            targets.append(("127.0.0.1", sdp_port(r["sdp"])))
        sent, recv, cpu, seconds = send_streams(pid, callers, targets, callees, secs)
        per_1000 = 1000 * cpu / max(recv, 1)
        print("rtpengine PCMU->G.722: %d streams x 50 pps for %.1f s: sent %d, relayed+received %d (loss %.2f%%); "
              "CPU %.3f s = %.4f CPU-s per 1000 packets" % (n, secs, sent, recv, 100.0 * (sent - recv) / max(sent, 1),
                                                            cpu, per_1000))
        return per_1000 if recv > sent // 2 else None
    except (RuntimeError, OSError) as e:
        print("rtpengine transcoding: refused (%s)" % e)
        return None
    finally:
        for k in range(len(callers)):
            try:
                ng.req({"command": "delete", "call-id": "tcbench-%d-%d" % (n, k), "from-tag": "ft"})
            except (RuntimeError, OSError):
                pass
        for sock in callers + callees:
            sock.close()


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


def send_streams(pid, senders, targets, receivers, secs):
    """rtp_relay_bench.py's media loop: every sender one 172-byte PCMU
    packet per 20 ms to its target; the receivers drained meanwhile.
    Answers (sent, received, CPU seconds of pid's tree, seconds)."""
    sel = selectors.DefaultSelector()
    for r in receivers:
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
    c0, t0 = tree_cpu_seconds(pid), time.time()
    tick, seq = 0, 0
    while True:
        now = time.time()
        if now - t0 >= secs:
            break
        if now >= t0 + tick * 0.02:
            for k, s in enumerate(senders):
                hdr = struct.pack("!BBHII", 0x80, 0, seq & 0xFFFF, (seq * 160) & 0xFFFFFFFF, 1000 + k)
                s.sendto(hdr + PAYLOAD, targets[k])
                sent += 1
            seq += 1
            tick += 1
        recv += drain(0.002)
    end = time.time() + 0.5
    while time.time() < end:
        recv += drain(0.05)
    seconds = time.time() - t0
    cpu = tree_cpu_seconds(pid) - c0
    sel.close()
    return sent, recv, cpu, seconds


def through_server(build, counts, secs, modes=(False, True)):
    """Runs the program; answers {(transcode, count): CPU-s per 1000}."""
    def measure(proc, port, run_dir):
        figures = {}
        if not wait_for_sip(port, proc):
            print("ours did not answer on 127.0.0.1:%d" % port)
            return figures
        callee = agent("127.0.0.1", port)
        caller = agent(CALLER_ADDRESS, port)
        try:
            if not register(callee):
                print("ours: the callee did not register")
                return figures
            for transcode in modes:
                for n in counts:
                    result = run_mode(proc.pid, caller, callee, n, transcode, secs)
                    if result:
                        figures[(transcode, n)] = result
        finally:
            caller.close()
            callee.close()
        return figures

    return with_program(build, "pbx-rtp-", "call_setup", [CALLER_ADDRESS], measure, lambda figures: not figures)


def run_mode(pid, caller, callee, n, transcode, secs):
    receivers = []
    lock = threading.Lock()

    def on_invite(text):
        with lock:
            r = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            r.bind(("127.0.0.1", 0))
            r.setblocking(False)
            receivers.append(r)
            return sdp("127.0.0.1", r.getsockname()[1], len(receivers), transcode), "e%d" % len(receivers)
    callee.on_invite = on_invite
    tag = "t" if transcode else "p"
    calls = []
    for k in range(n):
        call = place_call(caller, k, transcode, "%s%d" % (tag, n))
        if call is None:
            print("ours: call %d of %d was not answered" % (k + 1, n))
            break
        calls.append(call)
    label = "PCMU->G.722" if transcode else "pass-through"
    try:
        if len(calls) < n:
            return None
        # The program's media clock starts with the answer; a short pause
        # lets the last call's ports settle before the count starts.
        time.sleep(0.5)
        with lock:
            rx = list(receivers)
        for r in rx:
            try:
                while True:
                    r.recv(2048)
            except BlockingIOError:
                pass
        sent, recv, cpu, seconds = send_streams(pid, [c.rtp for c in calls], [c.media for c in calls], rx, secs)
        per_1000 = 1000 * cpu / max(recv, 1)
        print("ours %s: %d streams x 50 pps for %.1f s: sent %d, relayed+received %d (loss %.2f%%), %.0f pkt/s; "
              "CPU %.3f s = %.4f CPU-s per 1000 packets (%.0f%% of one core)"
              % (label, n, secs, sent, recv, 100.0 * (sent - recv) / max(sent, 1), recv / secs, cpu, per_1000,
                 100 * cpu / seconds))
        return per_1000
    finally:
        for call in calls:
            hang_up(caller, call)
        with lock:
            for r in receivers:
                r.close()
        callee.on_invite = None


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--secs", type=float, default=5.0, help="seconds of media per step")
    parser.add_argument("--counts", default="10,100,400", help="streams (calls) per step")
    parser.add_argument("--no-in-process", action="store_true", help="leave out the media_bench table")
    parser.add_argument("--modes", default="pass-through,transcoding", help="which of the two modes run")
    parser.add_argument("--no-rtpengine", action="store_true", help="our figures only")
    args = parser.parse_args()
    counts = [int(x) for x in args.counts.split(",") if x]
    modes = [m == "transcoding" for m in args.modes.split(",") if m in ("pass-through", "transcoding")]
    peer = {} if args.no_rtpengine else rtpengine(counts, args.secs)
    own = through_server(args.build, counts, args.secs, modes)
    print("RTP relay through the started server beside rtpengine, CPU-s per 1000 relayed packets "
          "(ratio = ours / rtpengine's in the same mode; below 1: we use less CPU)")
    print("%7s | %12s %12s %7s | %12s %12s %7s %16s" % (
        "streams", "rtpengine", "ours", "ratio", "rtpengine", "ours", "ratio", "ours / rtpe p-t"))
    print("%7s | %34s | %51s" % ("", "pass-through", "PCMU->G.722"))
    for n in counts:
        ref = peer.get(n, 0.0)
        ref_tc = peer.get(("transcoding", n), 0.0)
        pt = own.get((False, n), 0.0)
        tc = own.get((True, n), 0.0)
        ratio = lambda x, r: ("%7.2f" % (x / r)) if r > 0 and x > 0 else "    n/a"
        print("%7d | %12.4f %12.4f %s | %12.4f %12.4f %s %16s" % (n, ref, pt, ratio(pt, ref), ref_tc, tc,
                                                                  ratio(tc, ref_tc), ratio(tc, ref).strip()))
    if not args.no_in_process:
        loop = in_process(args.build)
        if loop:
            print("In-process loop (media_bench relay_ports: relay functions only, no RTP thread, poll or "
                  "sockets), CPU-s per 1000 packets")
            print("%7s %14s %14s" % ("ports", "pass-through", "PCMU->G.722"))
            for n in sorted({k[1] for k in loop}):
                print("%7d %14.4f %14.4f" % (n, loop.get((0, n), 0.0), loop.get((1, n), 0.0)))
    if not own:
        sys.exit(1)


if __name__ == "__main__":
    main()
