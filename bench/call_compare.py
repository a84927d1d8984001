#!/usr/bin/python3
"""Calls through the whole program beside Kamailio as a stateful proxy.

A sipp caller (bench/sipp/call_uac.xml, from the address of a trunk, so no
digest per call) sends INVITE-180-200-ACK-BYE to the number 1000; the callee
is a sipp phone (bench/sipp/call_uas.xml) that registered itself as 1000
first (bench/sipp/uas_register.xml, with digest at ours). RTP is off: the
SDP is offered and answered, no media is sent; both sipp ends answer the
in-dialog INFO, OPTIONS, NOTIFY and UPDATE requests a server may send to
check a silent call (-aa). call_setup prepares the
program's folder (domain 127.0.0.1, accounts 1000..1019, the trunk); the
same sipp pair then runs against Kamailio (bench/kamailio/kamailio.cfg,
transaction-stateful and record-routing, in-memory registrar).

Steps for each server:
  1. warm-up at --rate for --warm-up seconds;
  2. CPU: --rate for 30 s; CPU-seconds per 1000 calls (utime+stime of the
     server's whole process tree from /proc), the same work for both. With
     both servers started, their CPU steps are taken in turn, --rounds
     times (3 by default), so that a drift of the machine's speed weighs
     on both alike; the figures are the median step's, the ratio the
     median of the rounds' ratios. Each step also says, by thread name,
     the context switches and the CPU-milliseconds per call (a thread
     that wakes often for a call need not be where its CPU goes);
  3. ramp: --rate doubled every --step seconds up to --max-rate, until a
     step fails (a step passes with no failed call, every call done and 90 %
     of the offered rate reached);
  4. hold: the last passing rate for --hold seconds with no failed call
     (a lower rate is tried when it fails);
  0. memory (first, on a server fresh but for the callee's registration):
     500 calls set up and held; the growth of the server tree's
     proportional set size (Pss, so memory shared between Kamailio's
     processes counts once) divided by 500. Kamailio touches all of its
     shared memory at start-up (shm_force_alloc), so its figure shows only
     what its processes add privately.

Then the media comparison, each server started fresh and measured alone:
the program, then Kamailio with -A WITH_RTPENGINE relaying every call's
media through an rtpengine of its own (bench/rtpengine/rtpengine.conf, its
control socket and ports moved clear of other runs; Kamailio without
shm_force_alloc here, so that its memory is what the calls use). The
callee answers with bench/sipp/call_uas_rtp.xml and the caller calls with
bench/sipp/call_uac_rtp.xml: both stream 20 ms PCMU (sipp's rtp_stream)
from their media ports to the addresses the server put in the SDP, so
both directions pass the relay.
  5. for each count of --media-calls (500, then 2,000), that many calls
     set up at 100/s and held together: the calls up and failed, the
     packets that reach each phone over 10 s (the kernel's drop count of
     its media port, which sipp never reads) against 50 a second per
     call, the resident memory (Rss and Pss) of every part of the server
     at the peak and once the calls have ended, by the caller's BYE, and
     settled; the KiB per call up and kept after. The program has 1024
     call ports, two per call: it refuses calls past 512 (503), and also
     while its RTP thread is busier than its performance_limit setting
     allows;
  6. the held call rate with the relay in every call: the ramp and hold
     of steps 3 and 4 with the RTP scenarios and no hold (each call's
     streams start with its ACK and end with its BYE); after a failed
     step the calls it left are given 40 s to end before the next.
The table gives both servers' figures and the ratio line ours / theirs.

Usage: bench/call_compare.py BUILD_DIR [--stand-in] [--rate N] [--max-rate N]
[--hold SECONDS] [--rounds N] [--no-kamailio] [--hold-only RATE,RATE...]
[--media-calls N] [--no-media-ramp] [--media-only].
--hold-only runs only the warm-up and a hold at each rate given, in turn;
--media-only only the media comparison (--media-calls 0: none). Only a
server that ended during the media comparison fails the run there.
Every ramp and hold step that lost calls says what sipp saw of them
(which message came unexpected at which step, a time-out), and the
machine's load. Loopback only (the caller sends from
127.0.0.2). --stand-in runs build/bench/call_standin_pbx, whose minimal
application only rings the account and connects on the answer.
Without Kamailio installed only our figures are printed.
"""
import contextlib
import os
import shutil
import socket
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sip_bench import (CALLER_ADDRESS, answers, call_arguments, call_columns, caller_command,  # noqa: E402
                       calls_failed, cpu_figures, cpu_line, end, failure_kinds, failure_text, free_udp_port, idle_cpu,
                       kamailio_installed, kamailio_started, last_stats, peer_server, print_call_ratios,
                       print_log_tail, print_table, program_started, ramp_and_hold, ratio, rounds_argument, running,
                       scratch, settled, side_by_side, sipp_phone, start_kamailio, step_passes, syncs_per,
                       tree_cpu_split, tree_memory_kib, tree_pss_kib, warm_up)
from sip_bench import run_calls as run_calls_to  # noqa: E402
from syscall_count import cpu_between, switches_between, syscall_counter, thread_cpu, thread_switches  # noqa: E402
from callgrind_count import callgrind_installed, callgrind_prefix, dumped_instructions, zero_counts  # noqa: E402
from rtp_relay_compare import wait_for_ng  # noqa: E402

UAS = os.path.join(HERE, "sipp", "call_uas.xml")
UAS_RTP = os.path.join(HERE, "sipp", "call_uas_rtp.xml")
UAC_RTP = os.path.join(HERE, "sipp", "call_uac_rtp.xml")
# What both RTP scenarios stream, from the folder sipp runs in.
MEDIA_TONE = "media_tone.ulaw"
# The media comparison's calls are set up at this rate, and each stream
# sends one 20 ms packet 50 times a second.
MEDIA_SETUP_RATE = 100
PACKETS_PER_SECOND = 50
# Seconds over which the media reaching both phones is counted.
MEDIA_WINDOW = 10
# Seconds a failed step of the media ramp is given to end its calls before
# the next: past SIP's 32 s wait for an ACK.
RECOVERY_SECONDS = 40
# rtpengine's ports: above the sipp ports of free_udp_port, below the
# program's (49152 and up).
RTPENGINE_PORTS = (33000, 49151)
REGISTER = os.path.join(HERE, "sipp", "uas_register.xml")
CALLEE = "1000"
CPU_SECONDS = 30
CONCURRENT = 500
# Calls per second under callgrind: slow enough for a server that runs
# some fifty times slower there.
CALLGRIND_RATE = 10
# Calls per second under strace, which slows a server down some tenfold.
SYSCALL_RATE = 50


def callee(server_port, run_dir, password, scenario=UAS):
    """The registered sipp phone that answers every call (with the scenario
    given). Registered from the port it then answers on: the binding names
    exactly this address."""
    register = ["-sf", REGISTER, "-s", CALLEE, "-au", CALLEE, "-ap", password, "-m", "1"]
    return sipp_phone(server_port, run_dir, register, scenario, ["-s", CALLEE], timeout="60s")


@contextlib.contextmanager
def registered_callee(label, proc, port, run_dir, password, limit=None, scenario=UAS):
    """The callee phone registered with a server that answers (closed on
    leaving); None, said, when the server or the registration did not come
    up."""
    if not (answers(label, proc, port, limit=limit) if limit else answers(label, proc, port)):
        yield None
        return
    phone = callee(port, run_dir, password, scenario)
    try:
        if not phone.registered:
            print("%s: the callee did not register" % label)
            yield None
        else:
            yield phone
    finally:
        phone.close()


def run_calls(server_port, rate, calls, run_dir, hold_ms=0, limit=0, log=None):
    """Runs the caller; answers (successful, failed, seconds)."""
    return run_calls_to(server_port, CALLEE, rate, calls, run_dir, hold_ms, limit, log)


def held_calls_memory(label, proc, port, run_dir):
    """KiB of the server's tree per call while CONCURRENT calls are up;
    the calls are then ended by the caller (BYE), not left to the server."""
    log = os.path.join(run_dir, "held.log")
    before = tree_pss_kib(proc.pid)
    stats = os.path.join(run_dir, "held_stats.csv")
    # Each call is held a minute: set-up of all of them at 100/s takes five
    # seconds, so all are up together with a wide margin on a slow machine.
    command = caller_command(port, CALLEE, 100, CONCURRENT, 60000) + [
        "-l", str(CONCURRENT), "-trace_logs", "-log_file", log, "-trace_stat", "-stf", stats, "-fd", "1"]
    caller = subprocess.Popen(command, cwd=run_dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # Every call logs "up" once its ACK is sent; wait for all of them
        # (or for the caller to have sent every INVITE and heard the ends).
        until = time.time() + 120
        up = 0
        while time.time() < until and caller.poll() is None:
            try:
                with open(log, errors="replace") as f:
                    up = sum(1 for line in f if line.startswith("up "))
            except OSError:
                up = 0
            if up >= CONCURRENT:
                break
            last = last_stats(stats)
            if last and int(last["TotalCallCreated"]) >= CONCURRENT and \
                    up + int(last["FailedCall(C)"]) >= CONCURRENT:
                break
            time.sleep(0.5)
        after = tree_pss_kib(proc.pid)
        if up < CONCURRENT * 0.95:
            print("%s: only %d of %d calls were set up for the memory step" % (label, up, CONCURRENT))
            return None, up
        return (after - before) / up, up
    finally:
        # The caller hangs every call up at the end of its hold.
        try:
            caller.wait(timeout=300)
        except subprocess.TimeoutExpired:
            end(caller)


# --- calls with their media relayed ------------------------------------------

def write_tone(run_dir):
    """One second of a 1 kHz tone in mu-law (G.711), looped by the RTP
    scenarios: 160 bytes a packet."""
    def mu_law(sample):
        sign = 0x80 if sample < 0 else 0
        magnitude = min(abs(sample), 32635) + 0x84
        exponent = max(magnitude.bit_length() - 8, 0)
        return ~(sign | (exponent << 4) | ((magnitude >> (exponent + 3)) & 0x0F)) & 0xFF
    cycle = [0, 5792, 8191, 5792, 0, -5792, -8191, -5792]
    with open(os.path.join(run_dir, MEDIA_TONE), "wb") as f:
        f.write(bytes(mu_law(cycle[i % 8]) for i in range(8000)))


def udp_drops(address, port):
    """The datagrams the kernel dropped at the UDP socket bound to address
    (IPv4) and port because its receive queue was full. sipp streams from
    its media port but never reads it, so once the queue has filled, every
    packet that reaches the port is counted here."""
    # /proc/net/udp names the address as the hex of its 32 bits in host
    # order (little-endian here) and the port in hex.
    wanted = "%08X:%04X" % (struct.unpack("<I", socket.inet_aton(address))[0], port)
    total = 0
    try:
        with open("/proc/net/udp") as f:
            next(f)
            for line in f:
                fields = line.split()
                if len(fields) > 12 and fields[1] == wanted:
                    total += int(fields[-1])
    except (OSError, StopIteration, ValueError):
        pass
    return total


def memory_of(parts):
    """{name: (Rss, Pss) in KiB} of each (name, pid) tree of a server."""
    return {name: tree_memory_kib(pid) for name, pid in parts}


def media_held_calls(label, parts, port, run_dir, phone, calls, fresh):
    """calls set up at MEDIA_SETUP_RATE and held together, each with 20 ms
    PCMU flowing both ways through the server's relay (the caller's and
    the callee's streams); parts are the (name, pid) trees that make up the
    server (Kamailio and rtpengine). Once every call is up (or shortly
    before the first hangs up), the packets reaching each phone are
    counted for MEDIA_WINDOW seconds against PACKETS_PER_SECOND a call,
    then the memory of each part is read; the caller hangs every call up
    (BYE) at the end of its hold, and the memory is read again once it has
    settled. The KiB per call are counted from fresh, the memory of the
    parts before the first such step. Answers the figures, said."""
    log = os.path.join(run_dir, "media.log")
    stats = os.path.join(run_dir, "media_stats.csv")
    errors = os.path.join(run_dir, "media_errors.log")
    for path in (log, stats, errors):
        if os.path.exists(path):
            os.unlink(path)
    before = memory_of(parts)
    # Long enough for every call to be up with a wide margin and the media
    # to be counted before the first one hangs up.
    hold_ms = (calls // MEDIA_SETUP_RATE + 60) * 1000
    command = caller_command(port, CALLEE, MEDIA_SETUP_RATE, calls, hold_ms, UAC_RTP) + [
        "-l", str(calls), "-trace_logs", "-log_file", log, "-trace_stat", "-stf", stats, "-fd", "1",
        "-trace_err", "-error_file", errors]
    caller_media = int(command[command.index("-mp") + 1])
    started = time.time()
    caller = subprocess.Popen(command, cwd=run_dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    figures = {"media_calls": calls, "media_up": 0, "media_failed": None, "to_callee": None, "to_caller": None,
               "alive": True}
    try:
        last_count = until = started + hold_ms / 1000.0 - MEDIA_WINDOW - 10
        up = 0
        while time.time() < until and caller.poll() is None:
            try:
                with open(log, errors="replace") as f:
                    up = sum(1 for line in f if line.startswith("up "))
            except OSError:
                up = 0
            if up >= calls:
                break
            last = last_stats(stats)
            if last and int(last["TotalCallCreated"]) >= calls and up + int(last["FailedCall(C)"]) >= calls:
                break
            time.sleep(0.5)
        figures["media_up"] = up
        print("%s: %d of %d calls with media up after %.0f s; load %.1f"
              % (label, up, calls, time.time() - started, os.getloadavg()[0]))
        if up and time.time() < last_count + 5:
            # Let the queues of the phones' media ports fill first.
            time.sleep(2)
            counted = time.time(), udp_drops(CALLER_ADDRESS, caller_media), udp_drops("127.0.0.1", phone.media_port)
            time.sleep(MEDIA_WINDOW)
            seconds = time.time() - counted[0]
            expected = up * PACKETS_PER_SECOND * seconds
            figures["to_caller"] = 100.0 * (udp_drops(CALLER_ADDRESS, caller_media) - counted[1]) / expected
            figures["to_callee"] = 100.0 * (udp_drops("127.0.0.1", phone.media_port) - counted[2]) / expected
            print("%s: media reaching the phones over %.1f s: to the callee %.1f %%, to the caller %.1f %% of %d "
                  "packets/s per call" % (label, seconds, figures["to_callee"], figures["to_caller"],
                                          PACKETS_PER_SECOND))
        at_peak = memory_of(parts)
        figures["load"] = os.getloadavg()[0]
    finally:
        try:
            caller.wait(timeout=hold_ms / 1000.0 + 300)
        except subprocess.TimeoutExpired:
            end(caller)
    last = last_stats(stats)
    figures["media_failed"] = int(last["FailedCall(C)"]) if last else calls
    figures["media_done"] = int(last["SuccessfulCall(C)"]) if last else 0
    figures["alive"] = all(os.path.exists("/proc/%d" % pid) for _, pid in parts)
    # Once the calls are gone the server frees their ports and state over a
    # few seconds: read once the resident memory stands still.
    settled(lambda: sum(rss for rss, _ in memory_of(parts).values()) // 256)
    after = memory_of(parts)

    def total(memory, index):
        return sum(value[index] for value in memory.values())
    for name, _ in parts:
        print("%s: %s resident (Rss / Pss) KiB: %d / %d before, %d / %d with %d calls up, %d / %d after they ended"
              % (label, name, before[name][0], before[name][1], at_peak[name][0], at_peak[name][1], up,
                 after[name][0], after[name][1]))
    figures.update({"rss_mib": total(at_peak, 0) / 1024.0, "pss_mib": total(at_peak, 1) / 1024.0,
                    "media_kib_per_call": (total(at_peak, 1) - total(fresh, 1)) / up if up else None,
                    "media_kept_per_call": (total(after, 1) - total(fresh, 1)) / up if up else None})
    print("%s: %d calls with media: %d done, %d failed; %.1f KiB per call up (Pss), %.1f KiB per call kept after "
          "they ended%s%s" % (label, calls, figures["media_done"], figures["media_failed"],
                              figures["media_kib_per_call"] or 0, figures["media_kept_per_call"] or 0,
                              "; failed calls: " + failure_kinds(errors) if figures["media_failed"] else "",
                              "" if figures["alive"] else "; THE SERVER ENDED"))
    return figures


def measure_media(label, proc, parts, port, run_dir, password, args):
    """The media comparison of one server, fresh: the callee that streams
    back registered, media_held_calls for each count of --media-calls in
    turn (the calls of one count have ended before the next), then the
    held call rate with the relay in every call (the RTP scenarios, no
    hold: a call's streams start on its ACK and end with its BYE). Answers
    {count: figures, "held": rate}; None when the callee did not
    register."""
    write_tone(run_dir)
    with registered_callee(label, proc, port, run_dir, password, scenario=UAS_RTP) as phone:
        if phone is None:
            return None
        results = {"held": None, "alive": True}
        fresh = memory_of(parts)
        for calls in args.media_calls:
            results[calls] = media_held_calls(label, parts, port, run_dir, phone, calls, fresh)
            if not results[calls]["alive"]:
                results["alive"] = False
                return results
        if args.media_ramp:
            def run(rate, calls):
                result = run_calls_to(port, CALLEE, rate, calls, run_dir, scenario=UAC_RTP)
                if not step_passes(rate, calls, result):
                    # A call the caller gave up on is answered later and
                    # then waits for its ACK (32 s) with its two call ports
                    # held: the next step starts once they have come back.
                    time.sleep(RECOVERY_SECONDS)
                return result
            results["held"] = ramp_and_hold(label + " with media", run, step_passes, args)
        return results


@contextlib.contextmanager
def kamailio_with_rtpengine(prefix):
    """(proc, parts, port, run_dir) of Kamailio with kamailio.cfg relaying
    every call's media through an rtpengine of its own (both started on a
    fresh folder, rtpengine's control socket on a free port); None when
    rtpengine is missing or did not answer. Kamailio does not touch its
    shared memory ahead here (NO_SHM_PREFAULT), so that its resident memory
    is what the calls use, as the program's is."""
    if not shutil.which("rtpengine"):
        print("rtpengine not installed: no reference media figures")
        yield None
        return
    with scratch(prefix) as run_dir:
        control = free_udp_port()
        with running(subprocess.Popen(
                ["rtpengine", "--config-file=" + os.path.join(HERE, "rtpengine", "rtpengine.conf"),
                 "--config-section=bench", "--pidfile=" + os.path.join(run_dir, "rtpe.pid"),
                 "--listen-ng=127.0.0.1:%d" % control, "--listen-cli=127.0.0.1:%d" % (control + 1),
                 "--port-min=%d" % RTPENGINE_PORTS[0], "--port-max=%d" % RTPENGINE_PORTS[1]],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)) as rtpengine:
            if not wait_for_ng(control, rtpengine):
                print("rtpengine did not answer on 127.0.0.1:%d" % control)
                yield None
                return
            port = free_udp_port()
            with running(start_kamailio(run_dir, port, defines=[
                    "WITH_RTPENGINE", 'RTPENGINE_SOCK="udp:127.0.0.1:%d"' % control, "NO_SHM_PREFAULT"])) as proc:
                yield proc, [("kamailio", proc.pid), ("rtpengine", rtpengine.pid)], port, run_dir


def media_compare(args):
    """The media comparison: the program, then Kamailio with rtpengine,
    each started fresh and measured alone (2,000 calls with media load the
    machine too much to run both at once); their table and ratios. Answers
    our results (None when not run or the callee did not register)."""
    if not args.media_calls:
        return None
    program = os.path.join("bench", "call_standin_pbx") if args.stand_in else "pbx"
    results = {}
    with program_started(args.build, "pbx-media-", "call_setup", [CALLER_ADDRESS], program=program) as (
            proc, port, run_dir):
        results["ours"] = own = measure_media("ours", proc, [("ours", proc.pid)], port, run_dir, "pw" + CALLEE, args)
        if own is None or not own["alive"] or any(own[calls]["media_failed"] for calls in args.media_calls
                                                 if calls in own):
            print_log_tail(run_dir)
    if not args.no_kamailio and kamailio_installed():
        with kamailio_with_rtpengine("kam-media-") as started:
            if started:
                proc, parts, port, run_dir = started
                results["kamailio"] = measure_media("kamailio+rtpengine", proc, parts, port, run_dir, "none", args)
    own, peer = results.get("ours"), results.get("kamailio")
    print("Calls with their media relayed (20 ms PCMU both ways, sipp rtp_stream), held at once, set up at %d/s; "
          "Kamailio's media through rtpengine, their memory summed; media reaching the phones in %% of %d packets/s "
          "per call; then the held call rate with the relay in every call" % (MEDIA_SETUP_RATE, PACKETS_PER_SECOND))
    rows = []
    for label, figures in (("ours", own), ("kamailio", peer)):
        for calls in args.media_calls:
            if figures and calls in figures:
                rows.append((label, figures[calls]))
    print_table(rows, [
        ("calls", 6, "%d", "media_calls"), ("calls up", 9, "%d", "media_up"), ("failed", 7, "%d", "media_failed"), ("Rss MiB", 9, "%.1f", "rss_mib"),
        ("Pss MiB", 9, "%.1f", "pss_mib"), ("KiB per call", 13, "%.1f", "media_kib_per_call"),
        ("KiB kept per call", 18, "%.1f", "media_kept_per_call"), ("to callee %", 12, "%.1f", "to_callee"),
        ("to caller %", 12, "%.1f", "to_caller"), ("load", 6, "%.1f", "load")])
    for label, figures in (("ours", own), ("kamailio", peer)):
        if figures and figures["held"] is not None:
            print("%s: held %d calls/s for %d s with the relay in every call" % (label, figures["held"], args.hold))
    if own and peer:
        def of(key, calls):
            a, b = own.get(calls, {}).get(key), peer.get(calls, {}).get(key)
            return "%.2f" % ratio(a, b) if a is not None and b else "-"
        for calls in args.media_calls:
            print("ratio ours / kamailio+rtpengine, %d calls with media: KiB per call %s; Pss %s; Rss %s; calls up %s"
                  % (calls, of("media_kib_per_call", calls), of("pss_mib", calls), of("rss_mib", calls),
                     of("media_up", calls)))
        if own["held"] is not None and peer["held"]:
            print("ratio ours / kamailio+rtpengine: held rate with the relay %.2f" % ratio(own["held"], peer["held"]))
    return own


def hold_only(label, run, args):
    """--hold-only: after the warm-up, each rate of the list held for
    args.hold seconds in turn, said with the failed calls' kinds and the
    machine's load; the highest rate held is the figure."""
    warm_up(label, run, args.rate, args.warm_up)
    held = 0
    for rate in args.hold_only:
        calls = rate * args.hold
        result = run(rate, calls)
        good = step_passes(rate, calls, result)
        print("%s: hold %d calls/s for %d s: %d done, %d failed in %.1f s%s%s"
              % (label, rate, args.hold, result[0], result[1], result[2], "" if good else " (fails)",
                 failure_text()))
        if good:
            held = max(held, rate)
    return {"held_rate": held}


def measure(label, proc, port, args, run_dir, password):
    with registered_callee(label, proc, port, run_dir, password) as phone:
        if phone is None:
            return None
        # What the server spends with no call at all (timers, polling):
        # the CPU step's figure is given with this share taken off too.
        idle = idle_cpu(proc)
        print("%s: idle: %.3f CPU-s per second" % (label, idle))
        if args.hold_only:
            return hold_only(label, lambda rate, calls: run_calls(port, rate, calls, run_dir), args)

        # Memory first, on a server that has served no call yet: 500 calls
        # take 1000 of its call ports, so none may still be held by the
        # ends of earlier calls.
        figures = {}
        figures["kib_per_call"], up = held_calls_memory(label, proc, port, run_dir)
        if figures["kib_per_call"] is not None:
            print("%s: %d concurrent calls up: %.1f KiB per call" % (label, up, figures["kib_per_call"]))
        figures["calls_up"] = up
        figures["idle"] = idle

        def run(rate, calls):
            return run_calls(port, rate, calls, run_dir)

        rate = args.rate
        warm_up(label, run, rate, args.warm_up)

        def cpu_step():
            user, system = tree_cpu_split(proc.pid)
            threads = thread_switches(proc.pid)
            thread_seconds = thread_cpu(proc.pid)
            ok, failed, seconds = result = run(rate, rate * CPU_SECONDS)
            after_seconds = thread_cpu(proc.pid)
            after_user, after_system = tree_cpu_split(proc.pid)
            user, system = after_user - user, after_system - system
            cpu = user + system
            after_threads = thread_switches(proc.pid)
            switches = sum(after_threads.values()) - sum(threads.values())
            step = cpu_figures(cpu, idle, seconds, ok)
            step.update({"cpu_ok": ok, "cpu_failed": failed, "switches": switches / ok if ok else 0.0})
            print(cpu_line(label, rate, result, cpu, step) + "; %.1f context switches per call" % step["switches"] +
                  "; user %.0f%%, system %.0f%%" % (100 * user / cpu if cpu else 0, 100 * system / cpu if cpu else 0))
            if ok:
                print("%s: switches per call by thread: %s" % (label, switches_between(threads, after_threads, ok)))
                print("%s: CPU-ms per call by thread: %s" % (label, cpu_between(thread_seconds, after_seconds, ok)))
            return step

        figures.update((yield cpu_step))

        # The file syncs per call, from a shorter run under strace (which
        # slows the server too much for the CPU figure).
        figures["syncs"] = syncs_per(label, proc, lambda: run(rate, rate * 10), "call")

        figures["held_rate"] = ramp_and_hold(label, run, step_passes, args)
        return figures


def instructions_per_call(label, started, password, calls, keep=None):
    """Instructions per call of the server started under callgrind (all of
    its processes): warmed up, zeroed, calls run, dumped. None when it did
    not come up or no call passed."""
    with started() as (proc, port, run_dir):
        # Under valgrind the start takes many times longer.
        with registered_callee(label + " under callgrind", proc, port, run_dir, password, limit=900.0) as phone:
            if phone is None:
                return None
            run_calls(port, CALLGRIND_RATE, CALLGRIND_RATE * 5, run_dir)
            zero_counts(proc.pid)
            ok, failed, seconds = run_calls(port, CALLGRIND_RATE, calls, run_dir)
            total = dumped_instructions(proc.pid, run_dir, os.path.join(keep, label) if keep else None)
            print("%s under callgrind: %d calls done, %d failed in %.1f s; %d instructions" %
                  (label, ok, failed, seconds, total))
            return total / ok if ok else None


def system_calls_per_call(label, started, password, calls):
    """Every system call per call of the server (not under valgrind, which
    turns the clock reads into calls), by name, under strace -c after a
    warm-up, said; None when strace could not attach or no call passed."""
    with started() as (proc, port, run_dir):
        with registered_callee(label + " under strace", proc, port, run_dir, password) as phone:
            if phone is None:
                return None
            run_calls(port, SYSCALL_RATE, SYSCALL_RATE * 5, run_dir)
            counter = syscall_counter(proc.pid, ["all"])
            ok = run_calls(port, SYSCALL_RATE, calls, run_dir)[0]
            counts = counter.stop()
            if not counts or not ok:
                return None
            print("%s: system calls per call (%d calls at %d/s under strace): %.1f: %s"
                  % (label, ok, SYSCALL_RATE, sum(counts.values()) / ok,
                     ", ".join("%s %.2f" % (name, n / ok)
                               for name, n in sorted(counts.items(), key=lambda item: -item[1]) if n >= ok / 100)))
            return sum(counts.values()) / ok


def print_instructions(args):
    """Instructions and system calls per call of ours and Kamailio's, one
    server after the other (the counts do not drift with the machine)."""
    if args.callgrind_calls <= 0:
        return
    program = os.path.join("bench", "call_standin_pbx") if args.stand_in else "pbx"

    def own_started(tool=None):
        return program_started(args.build, "pbx-calls-cg-", "call_setup", [CALLER_ADDRESS], program=program,
                               tool=tool)

    servers = [("ours", own_started, "pw" + CALLEE)]
    if not args.no_kamailio and shutil.which("kamailio"):
        servers.append(("kamailio", lambda tool=None: kamailio_started("kam-calls-cg-", tool=tool), "none"))
    figures = {}
    for label, started, password in servers:
        figures[label] = [None, system_calls_per_call(label, started, password, args.callgrind_calls)]
        if callgrind_installed():
            figures[label][0] = instructions_per_call(label, lambda: started(callgrind_prefix), password,
                                                      args.callgrind_calls, args.callgrind_keep)
    own = figures["ours"]
    peer = figures.get("kamailio", [None, None])
    for index, what, form in ((0, "callgrind, %d calls at %d/s after a warm-up: instructions per call"
                               % (args.callgrind_calls, CALLGRIND_RATE), "%.0f"),
                              (1, "strace, %d calls at %d/s after a warm-up: system calls per call"
                               % (args.callgrind_calls, SYSCALL_RATE), "%.1f")):
        print("%s: ours %s, kamailio %s%s" % (
            what, form % own[index] if own[index] else "-", form % peer[index] if peer[index] else "-",
            "; ratio %.2f" % (own[index] / peer[index]) if own[index] and peer[index] else ""))


def ours(args):
    program = os.path.join("bench", "call_standin_pbx") if args.stand_in else "pbx"
    return ("ours", lambda: program_started(args.build, "pbx-calls-", "call_setup", [CALLER_ADDRESS], program=program),
            lambda proc, port, run_dir: measure("ours", proc, port, args, run_dir, "pw" + CALLEE),
            (lambda figures: figures is None or figures["held_rate"] == 0) if args.hold_only else calls_failed)


def kamailio(args):
    return peer_server(args, "kamailio", lambda: kamailio_started("kam-calls-"),
                       lambda proc, port, run_dir: measure("kamailio", proc, port, args, run_dir, "none"))


def media_failed(args, results):
    """True when the media comparison ran and ours did not register its
    callee or ended. Calls it refused are in the figures: it holds at most
    512 two-leg calls (1024 call ports)."""
    return bool(args.media_calls) and (results is None or not results["alive"])


def main():
    parser = rounds_argument(call_arguments(3200, 20))
    parser.add_argument("--stand-in", action="store_true", help="the program with the stand-in application")
    parser.add_argument("--callgrind-calls", type=int, default=200,
                        help="calls counted under callgrind and strace for the instructions and system calls per call (0: none)")
    parser.add_argument("--callgrind-keep", help="a folder to copy the callgrind dumps into")
    parser.add_argument("--callgrind-only", action="store_true", help="only the instruction and system call counts")
    parser.add_argument("--hold-only", type=lambda text: [int(rate) for rate in text.split(",")],
                        help="only the warm-up, then each of these calls/s (comma-separated) held --hold seconds")
    parser.add_argument("--media-calls", default=[500, 2000],
                        type=lambda text: [int(n) for n in text.split(",") if int(n) > 0],
                        help="calls held at once with RTP flowing for the media comparison, one step per count "
                             "(comma-separated; 0: none)")
    parser.add_argument("--no-media-ramp", dest="media_ramp", action="store_false",
                        help="the media comparison without its held call rate")
    parser.add_argument("--media-only", action="store_true", help="only the media comparison")
    args = parser.parse_args()
    if not shutil.which("sipp"):
        print("sipp not installed: no call figures")
        return
    if args.callgrind_only:
        print_instructions(args)
        return
    if args.media_only:
        if media_failed(args, media_compare(args)):
            sys.exit(1)
        return
    own, peer = side_by_side(ours(args), kamailio(args), args.rounds)
    if args.hold_only:
        for label, figures in (("ours", own), ("kamailio", peer)):
            if figures:
                print("%s: held %d calls/s for %d s" % (label, figures["held_rate"], args.hold))
        if own is None or own["held_rate"] == 0:
            sys.exit(1)
        return
    print("Calls INVITE-180-200-ACK-BYE through the server (RTP off); CPU at %d calls/s for %d s, the median of %d "
          "rounds" % (args.rate, CPU_SECONDS, args.rounds))
    print_table((("ours", own), ("kamailio", peer)), call_columns(args.hold) + [
        ("KiB per call at %d up" % CONCURRENT, 24, "%.1f", "kib_per_call"),
        ("switches per call", 18, "%.1f", "switches"), ("syncs per call", 15, "%.2f", "syncs")])
    print_call_ratios(own, peer)
    media = media_compare(args)
    print_instructions(args)
    if own is None or own["cpu_ok"] == 0 or media_failed(args, media):
        sys.exit(1)


if __name__ == "__main__":
    main()
