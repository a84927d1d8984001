#!/usr/bin/python3
"""Messages left in mailboxes beside rtpengine recording the same streams.

Ours: mailbox_setup prepares the program's folder (extensions 1000.. that
never register, so each call goes straight to the mailbox; a trunk from the
caller's address). One sipp caller (bench/sipp/mailbox_uac.xml) places
--callers calls at once, one to each mailbox; each call streams
"message.pcap" (20 ms PCMU of a tone) from its answer on: --lead seconds
that cover the greeting and the beep, then --seconds of message, then BYE.
Afterwards every "recordings/msg<row>.wav" is read: a message missing or
shorter than --seconds (less half a second) counts as lost or short.

rtpengine (bench/rtpengine/rtpengine.conf, userspace, recording-method pcap)
gets the same number of calls over its ng protocol with recording on; each
caller side sends the same 20 ms PCMU stream for the same --lead plus
--seconds, then the calls are deleted and the pcap files closed.

CPU is utime+stime of the server's whole process tree from /proc, from the
first call to the last file written; the figure compared is CPU-seconds
per recorded stream-minute (the sum of the recorded lengths).

Usage: bench/mailbox_compare.py BUILD_DIR [--callers N] [--seconds S]
[--lead S] [--no-rtpengine] [--keep]. Loopback only (the caller sends from
127.0.0.2).
"""
import argparse
import glob
import math
import os
import selectors
import shutil
import socket
import struct
import subprocess
import sys
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "rtpengine"))
from sip_bench import (CALLER_ADDRESS, answers, folder_arguments, free_udp_port, last_stats, prepare,  # noqa: E402
                       print_log_tail, print_table, running, scratch, start_program, stop, tree_cpu_seconds)
from rtp_relay_bench import Ng, sdp, sdp_port  # noqa: E402

UAC = os.path.join(HERE, "sipp", "mailbox_uac.xml")
FIRST_OWNER = 1000


def ulaw(sample):
    """G.711 mu-law of one 16-bit sample."""
    bias, clip = 0x84, 32635
    sign = 0x80 if sample < 0 else 0
    sample = min(abs(sample), clip) + bias
    exponent = 7
    mask = 0x4000
    while exponent > 0 and not sample & mask:
        exponent -= 1
        mask >>= 1
    mantissa = (sample >> (exponent + 3)) & 0x0F
    return ~(sign | (exponent << 4) | mantissa) & 0xFF


def tone_frames(seconds):
    """20 ms PCMU payloads of a 440 Hz tone."""
    period = [ulaw(int(8000 * math.sin(2 * math.pi * 440 * n / 8000))) for n in range(8000)]
    frames = []
    for k in range(int(seconds * 50)):
        start = (k * 160) % 8000
        frames.append(bytes(period[(start + n) % 8000] for n in range(160)))
    return frames


def write_pcap(path, frames):
    """The frames as RTP over UDP in a pcap, 20 ms apart (sipp replays it
    with these times, towards the address the answer names)."""
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for k, payload in enumerate(frames):
            rtp = struct.pack("!BBHII", 0x80, 0, k & 0xFFFF, (k * 160) & 0xFFFFFFFF, 0x1234) + payload
            udp = struct.pack("!HHHH", 6000, 6000, 8 + len(rtp), 0) + rtp
            ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), k & 0xFFFF, 0, 64, 17, 0,
                             socket.inet_aton("127.0.0.1"), socket.inet_aton("127.0.0.1")) + udp
            frame = b"\x00" * 12 + b"\x08\x00" + ip
            usec = k * 20000
            f.write(struct.pack("<IIII", usec // 1000000, usec % 1000000, len(frame), len(frame)) + frame)


def wav_seconds(path):
    try:
        with wave.open(path) as w:
            return w.getnframes() / float(w.getframerate())
    except (OSError, wave.Error, EOFError):
        # Not a PCM WAV the module reads (a-law/mu-law): sox knows it.
        out = subprocess.run(["soxi", "-D", path], capture_output=True, text=True)
        try:
            return float(out.stdout.strip())
        except ValueError:
            return 0.0


def ours(build, args):
    with scratch("pbx-mailbox-", args.keep) as run_dir:
        port = free_udp_port()
        prepare(build, "mailbox_setup", run_dir, port, CALLER_ADDRESS, args.callers)
        # The prompts (greeting, beep) come from the program's data file, as
        # in `make run`; without it the mailbox records at once.
        data = os.path.join(build, "meltrix.dat")
        if os.path.exists(data):
            shutil.copy(data, os.path.join(run_dir, "meltrix.dat"))
        else:
            print("no %s: the mailboxes play no greeting" % data)
        write_pcap(os.path.join(run_dir, "message.pcap"), tone_frames(args.lead + args.seconds))
        owners = os.path.join(run_dir, "owners.csv")
        with open(owners, "w") as f:
            f.write("SEQUENTIAL\n")
            for n in range(args.callers):
                f.write("%d;\n" % (FIRST_OWNER + n))
        with running(start_program(build, run_dir, log=args.log)) as proc:
            if not answers("ours", proc, port):
                return None
            stats = os.path.join(run_dir, "uac_stats.csv")
            hold_ms = int((args.lead + args.seconds) * 1000) + 100
            before = tree_cpu_seconds(proc.pid)
            started = time.time()
            subprocess.run(["sipp", "127.0.0.1:%d" % port, "-sf", UAC, "-inf", owners, "-t", "u1",
                            "-i", CALLER_ADDRESS, "-p", str(free_udp_port()), "-mp", str(free_udp_port()),
                            "-r", str(args.callers), "-l", str(args.callers), "-m", str(args.callers),
                            "-d", str(hold_ms), "-recv_timeout", "20000", "-timeout", "600s", "-nostdin", "-aa",
                            "-trace_stat", "-stf", stats],
                           cwd=run_dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            last = last_stats(stats)
            ok, failed = (int(last["SuccessfulCall(C)"]), int(last["FailedCall(C)"])) if last else (0, 0)
            # The files are written once each call has ended: wait until
            # every expected one is there and the count stays put.
            files = []
            end = time.time() + 120
            last_count, steady_since = -1, time.time()
            while time.time() < end:
                files = glob.glob(os.path.join(run_dir, "recordings", "msg*.wav"))
                if len(files) != last_count:
                    last_count, steady_since = len(files), time.time()
                if len(files) >= args.callers or (ok + failed >= args.callers and time.time() - steady_since > 10):
                    break
                time.sleep(0.2)
            time.sleep(1)
            cpu = tree_cpu_seconds(proc.pid) - before
            elapsed = time.time() - started
            lengths = sorted(wav_seconds(f) for f in files)
            short = sum(1 for s in lengths if s < args.seconds - 0.5)
            figures = {"cpu": cpu, "elapsed": elapsed, "calls_ok": ok, "calls_failed": failed,
                       "messages": len(lengths), "short": short, "lost": args.callers - len(lengths),
                       "minutes": sum(lengths) / 60.0}
            figures["per_minute"] = cpu / figures["minutes"] if figures["minutes"] else 0.0
            print("ours: %d calls done, %d failed; %d messages (%d missing, %d shorter than %d s), lengths %.1f to "
                  "%.1f s, %.2f stream-minutes; CPU %.2f s over %.0f s = %.4f CPU-s per recorded stream-minute"
                  % (ok, failed, len(lengths), figures["lost"], short, args.seconds,
                     lengths[0] if lengths else 0, lengths[-1] if lengths else 0, figures["minutes"], cpu, elapsed,
                     figures["per_minute"]))
            if figures["lost"] or short or failed:
                print_log_tail(run_dir)
            return figures


def pcap_seconds(path):
    """Time from the first to the last packet of a pcap file, and the count."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24:
        return 0.0, 0
    endian = "<" if data[:4] in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1") else ">"
    nano = data[:4] in (b"\x4d\x3c\xb2\xa1", b"\xa1\xb2\x3c\x4d")
    at, first, last, count = 24, None, None, 0
    while at + 16 <= len(data):
        sec, frac, incl, _ = struct.unpack(endian + "IIII", data[at:at + 16])
        t = sec + frac / (1e9 if nano else 1e6)
        first = t if first is None else first
        last = t
        count += 1
        at += 16 + incl
    return (last - first) if count > 1 else 0.0, count


def rtpengine(args):
    if not shutil.which("rtpengine"):
        print("rtpengine not installed: no reference figures")
        return None
    with scratch("rtpe-mailbox-", args.keep) as run_dir:
        return recorded_by_rtpengine(args, run_dir)


def recorded_by_rtpengine(args, run_dir):
    record_dir = os.path.join(run_dir, "recordings")
    os.mkdir(record_dir)
    ng_port, cli_port = free_udp_port(), free_udp_port()
    proc = subprocess.Popen(["rtpengine", "--config-file=" + os.path.join(HERE, "rtpengine", "rtpengine.conf"),
                             "--config-section=bench", "--pidfile=" + os.path.join(run_dir, "rtpe.pid"),
                             "--listen-ng=127.0.0.1:%d" % ng_port, "--listen-cli=127.0.0.1:%d" % cli_port,
                             "--recording-dir=" + record_dir, "--recording-method=pcap"],
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(run_dir, "rtpe.log"), "w"))
    try:
        ng = Ng("127.0.0.1", ng_port)
        end = time.time() + 30
        while True:
            try:
                ng.req({"command": "ping"})
                break
            except (OSError, RuntimeError):
                if time.time() > end or proc.poll() is not None:
                    print("rtpengine did not answer on 127.0.0.1:%d" % ng_port)
                    return None
        frames = tone_frames(args.lead + args.seconds)
        before = tree_cpu_seconds(proc.pid)
        started = time.time()
        callers, callees, targets = [], [], []
        for k in range(args.callers):
            cs = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            cs.bind(("127.0.0.1", 0))
            ds = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            ds.bind(("127.0.0.1", 0))
            ds.setblocking(False)
            cid = "mailbox-%d" % k
            ng.req({"command": "offer", "call-id": cid, "from-tag": "ft", "record call": "yes",
                    "sdp": sdp("127.0.0.1", cs.getsockname()[1], k)})
            r = ng.req({"command": "answer", "call-id": cid, "from-tag": "ft", "to-tag": "tt",
                        "sdp": sdp("127.0.0.1", ds.getsockname()[1], k)})
            callers.append(cs)
            callees.append(ds)
            targets.append(("127.0.0.1", sdp_port(r["sdp"])))
        sel = selectors.DefaultSelector()
        for ds in callees:
            sel.register(ds, selectors.EVENT_READ)
        t0 = time.time()
        for seq, payload in enumerate(frames):
            due = t0 + seq * 0.02
            while True:
                now = time.time()
                if now >= due:
                    break
                for key, _ in sel.select(due - now):
                    try:
                        while True:
                            key.fileobj.recv(2048)
                    except BlockingIOError:
                        pass
            for k, cs in enumerate(callers):
                header = struct.pack("!BBHII", 0x80, 0, seq & 0xFFFF, (seq * 160) & 0xFFFFFFFF, 1000 + k)
                cs.sendto(header + payload, targets[k])
        time.sleep(0.2)
        for k in range(args.callers):
            ng.req({"command": "delete", "call-id": "mailbox-%d" % k, "from-tag": "ft"})
        time.sleep(1)
        cpu = tree_cpu_seconds(proc.pid) - before
        elapsed = time.time() - started
        files = glob.glob(os.path.join(record_dir, "pcaps", "*.pcap")) or glob.glob(
            os.path.join(record_dir, "**", "*.pcap"), recursive=True)
        lengths = sorted(pcap_seconds(f)[0] for f in files)
        short = sum(1 for s in lengths if s < args.seconds - 0.5)
        figures = {"cpu": cpu, "elapsed": elapsed, "messages": len(lengths), "short": short,
                   "lost": args.callers - len(lengths), "minutes": sum(lengths) / 60.0}
        figures["per_minute"] = cpu / figures["minutes"] if figures["minutes"] else 0.0
        print("rtpengine: %d recordings (%d missing, %d shorter than %d s), lengths %.1f to %.1f s, %.2f "
              "stream-minutes; CPU %.2f s over %.0f s = %.4f CPU-s per recorded stream-minute"
              % (len(lengths), figures["lost"], short, args.seconds, lengths[0] if lengths else 0,
                 lengths[-1] if lengths else 0, figures["minutes"], cpu, elapsed, figures["per_minute"]))
        return figures
    finally:
        stop(proc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--callers", type=int, default=50, help="calls at once, one message each")
    parser.add_argument("--seconds", type=int, default=30, help="seconds of each message")
    parser.add_argument("--lead", type=int, default=6, help="seconds streamed before the message (greeting, beep)")
    parser.add_argument("--no-rtpengine", action="store_true")
    args = folder_arguments(parser, "the folders").parse_args()
    if not shutil.which("sipp"):
        print("sipp not installed: no message figures")
        return
    own = ours(args.build, args)
    peer = None if args.no_rtpengine else rtpengine(args)
    print("%d callers at once, %d s PCMU messages; CPU-s per recorded stream-minute" % (args.callers, args.seconds))
    print_table((("ours", own), ("rtpengine", peer)),
                [("messages", 10, "%d", "messages"), ("missing", 8, "%d", "lost"), ("short", 8, "%d", "short"),
                 ("stream-minutes", 16, "%.2f", "minutes"), ("CPU-s per min", 14, "%.4f", "per_minute")])
    if own and peer and peer["per_minute"] > 0:
        print("ratio ours / rtpengine: CPU per recorded stream-minute %.2f (aim: at most 2)"
              % (own["per_minute"] / peer["per_minute"]))
    if own is None or own["messages"] == 0:
        sys.exit(1)


if __name__ == "__main__":
    main()
