#!/usr/bin/python3
"""Digest registration load: the whole program beside Kamailio as registrar.

Prepares a folder with register_setup (domain 127.0.0.1, accounts 1000..1999,
passwords "pw<number>"), starts the real program on it and sends it
bench/sipp/reg_auth.xml (REGISTER, 401, REGISTER with Authorization, 200) at
a fixed rate with the users of bench/sipp/users.csv; then does the same with
Kamailio (bench/kamailio/kamailio.cfg with WITH_AUTH, in-memory registrar).
Prints REGISTER transactions per second, CPU-seconds per 1000 REGISTER
transactions (utime+stime of the server's whole process tree from /proc) of
both and the ratio ours / Kamailio's (below 1: we use less CPU).

Measured on the shared 8-vCPU machine under load (2026-12-14, 200/s, 6000
registrations, same run): before the registration-load work 2.17 CPU-s per
1000 REGISTER transactions, after it 0.92, Kamailio 0.159 (5.8x). At 500/s:
before, 58 % of the registrations lost (5.28 CPU-s per 1000); after, none
lost and 0.52 CPU-s per 1000; Kamailio none lost, 0.149 (3.5x).
On the same machine when quiet (load below 1, 200/s), after the timer
wake-up was moved behind the lock's release: 0.555 and 0.563 against 0.609
before it; Kamailio 0.083 to 0.107 in the same runs (about 6.5x).

Usage: bench/register_compare.py BUILD_DIR [--rate N] [--calls N] [--held]
[--held-max N]. Loopback only. Without Kamailio installed only our figures
are printed. The default rate is one both servers keep up with, so the CPU
figures compare equal work; higher rates (--rate 2000) show where ours falls
behind. --held also finds, for each server after its measured run, the
highest rate it holds for 60 s: the rate doubles from --rate up to
--held-max (6400 by default) while under 1 % of a 60 s run's registrations
fail and the run ends within 5 % of its 60 s.
"""
import argparse
import csv
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from syscall_count import context_switches, descendants, process_stats, syncs, syscall_counter  # noqa: E402
SCENARIO = os.path.join(HERE, "sipp", "reg_auth.xml")
USERS = os.path.join(HERE, "sipp", "users.csv")
TICKS = os.sysconf("SC_CLK_TCK")
# Each scenario run is one digest registration: two REGISTER transactions.
TRANSACTIONS_PER_CALL = 2
WARM_UP_RATE = 200
# 40 s at the warm-up rate: past the 32 s that a server keeps the state of a
# finished REGISTER transaction (to answer a repeated request), so the
# measured run finds both servers with their memory grown to the load and
# measures steady work rather than the first growth of their tables (which
# costs ours about a third more CPU in a 30 s run).
WARM_UP_CALLS = 8000


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def tree_cpu_seconds(root):
    """utime+stime of the process and all its descendants, in seconds."""
    stats = process_stats()
    total = 0
    for pid in descendants(root, stats):
        if pid in stats:
            total += int(stats[pid][11]) + int(stats[pid][12])
    return total / TICKS


def wait_for_sip(port, proc, limit=120.0):
    """Sends keep-alive NOTIFYs until the server answers one (any answer)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(0.5)
    via = "127.0.0.1:%d" % s.getsockname()[1]
    end = time.time() + limit
    i = 0
    try:
        while time.time() < end and proc.poll() is None:
            i += 1
            text = ("NOTIFY sip:probe@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP %s;branch=z9hG4bK-probe-%d\r\n"
                    "From: <sip:probe@%s>;tag=p\r\nTo: <sip:probe@127.0.0.1>\r\nCall-ID: probe-%d\r\n"
                    "CSeq: 1 NOTIFY\r\nEvent: keep-alive\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
                    % (via, i, via, i))
            s.sendto(text.encode(), ("127.0.0.1", port))
            try:
                if s.recv(4000).startswith(b"SIP/2.0 "):
                    return True
            except socket.timeout:
                pass
        return False
    finally:
        s.close()


def run_sipp(port, rate, calls, run_dir, local_port):
    """Runs the scenario from local_port; answers (successful, failed, seconds)."""
    stats = os.path.join(run_dir, "sipp_stats.csv")
    if os.path.exists(stats):
        os.unlink(stats)
    command = ["sipp", "127.0.0.1:%d" % port, "-sf", SCENARIO, "-inf", USERS, "-t", "u1", "-i", "127.0.0.1",
               "-p", str(local_port),
               "-r", str(rate), "-m", str(calls), "-recv_timeout", "10000", "-timeout", "600s", "-nostdin",
               "-trace_stat", "-stf", stats]
    started = time.time()
    subprocess.run(command, cwd=run_dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.time() - started
    rows = list(csv.DictReader(open(stats), delimiter=";")) if os.path.exists(stats) else []
    if not rows:
        return 0, calls, seconds
    last = rows[-1]
    return int(last["SuccessfulCall(C)"]), int(last["FailedCall(C)"]), seconds


HELD_SECONDS = 60


def held_rate(label, port, rate, held_max, run_dir, local_port):
    """The highest rate, doubling from rate up to held_max, that the server
    holds for HELD_SECONDS; 0 when it does not hold the first."""
    held = 0
    while rate <= held_max:
        calls = rate * HELD_SECONDS
        ok, failed, seconds = run_sipp(port, rate, calls, run_dir, local_port)
        holds = failed * 100 < calls and ok >= calls * 0.99 and seconds <= HELD_SECONDS * 1.05
        print("%s: %d registrations/s for %d s: %d done, %d failed in %.1f s%s"
              % (label, rate, HELD_SECONDS, ok, failed, seconds, "" if holds else ": not held"))
        if not holds:
            break
        held = rate
        rate *= 2
    return held


def measure(label, proc, port, rate, calls, run_dir, held_max=0):
    if not wait_for_sip(port, proc):
        print("%s did not answer on 127.0.0.1:%d" % (label, port))
        return None
    # Every user registers at a gentle rate first, so the measured run finds
    # the server past its start-up work, every binding present and its
    # transaction state grown: both servers then measure re-registrations.
    # The same sipp port for both runs: the contacts of the measured run are
    # then those the warm-up registered, so they update existing bindings.
    local_port = free_udp_port()
    warm = run_sipp(port, WARM_UP_RATE, WARM_UP_CALLS, run_dir, local_port)
    if warm[0] < WARM_UP_CALLS * 0.99:
        print("%s: warm-up: %d of %d registrations done" % (label, warm[0], WARM_UP_CALLS))
    before = tree_cpu_seconds(proc.pid)
    switches = context_switches(proc.pid)
    ok, failed, seconds = run_sipp(port, rate, calls, run_dir, local_port)
    cpu = tree_cpu_seconds(proc.pid) - before
    switches = context_switches(proc.pid) - switches
    transactions = ok * TRANSACTIONS_PER_CALL
    figures = {
        "tps": transactions / seconds if seconds > 0 else 0.0,
        "cpu_per_1000": cpu * 1000.0 / transactions if transactions else 0.0,
        "cpu": cpu,
        "ok": ok,
        "failed": failed,
        "switches": switches / ok if ok else 0.0,
        "syncs": None,
        "held": None,
    }
    print("%s: %d registrations done, %d failed in %.1f s; %.0f REGISTER transactions/s; "
          "CPU %.2f s = %.4f CPU-s per 1000 REGISTER transactions; %.1f context switches per registration"
          % (label, ok, failed, seconds, figures["tps"], cpu, figures["cpu_per_1000"], figures["switches"]))
    if failed * 100 >= calls or ok < calls * 0.99:
        print("%s: over 1 %% of the registrations failed" % label)
    # The file syncs, counted in a shorter run of its own: strace slows the
    # server down too much for the CPU figure.
    counter = syscall_counter(proc.pid)
    traced = run_sipp(port, rate, min(calls, rate * 10), run_dir, local_port)
    counts = counter.stop()
    if counts is not None and traced[0]:
        figures["syncs"] = syncs(counts) / traced[0]
        print("%s: %d registrations under strace: %.2f file syncs per registration"
              % (label, traced[0], figures["syncs"]))
    if held_max:
        figures["held"] = held_rate(label, port, rate, held_max, run_dir, local_port)
    return figures


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def ours(build, rate, calls, held_max):
    run_dir = tempfile.mkdtemp(prefix="pbx-register-")
    try:
        port = free_udp_port()
        subprocess.run([os.path.join(build, "bench", "register_setup"), run_dir, str(port)], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(run_dir, "output.txt"), "w") as out:
            proc = subprocess.Popen([os.path.abspath(os.path.join(build, "pbx")), "--no-daemon", "--dir", "."],
                                    cwd=run_dir, stdout=out, stderr=subprocess.STDOUT)
        try:
            figures = measure("ours", proc, port, rate, calls, run_dir, held_max)
            if figures is None or figures["ok"] < calls * 0.99:
                # What the program logged last tells why it fell behind.
                with open(os.path.join(run_dir, "output.txt"), errors="replace") as f:
                    print("".join(f.readlines()[-15:]), end="")
            return figures
        finally:
            stop(proc)
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)


def kamailio(rate, calls, held_max):
    if not shutil.which("kamailio"):
        print("kamailio not installed: no reference figures")
        return None
    run_dir = tempfile.mkdtemp(prefix="kam-register-")
    try:
        port = free_udp_port()
        proc = subprocess.Popen(["kamailio", "-f", os.path.join(HERE, "kamailio", "kamailio.cfg"), "-DD", "-E",
                                 "-n", "4", "-m", "2048", "-M", "16", "-x", "tlsf", "-Y", run_dir,
                                 "-P", os.path.join(run_dir, "k.pid"), "-A", "LISTEN=udp:127.0.0.1:%d" % port,
                                 "-A", "WITH_AUTH"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return measure("kamailio", proc, port, rate, calls, run_dir, held_max)
        finally:
            stop(proc)
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--rate", type=int, default=200, help="registrations started per second")
    parser.add_argument("--calls", type=int, default=6000, help="registrations in all")
    parser.add_argument("--held", action="store_true", help="also find the highest rate held for 60 s")
    parser.add_argument("--held-max", type=int, default=6400, help="the highest rate --held tries")
    args = parser.parse_args()
    held_max = args.held_max if args.held else 0
    if not shutil.which("sipp"):
        print("sipp not installed: no registration figures")
        return
    own = ours(args.build, args.rate, args.calls, held_max)
    peer = kamailio(args.rate, args.calls, held_max)
    print("Digest registration at %d registrations/s offered (%d REGISTER transactions/s), %d in all"
          % (args.rate, args.rate * TRANSACTIONS_PER_CALL, args.calls))
    print("%10s %14s %22s %24s %20s %22s" % ("", "transactions/s", "CPU-s per 1000 REGISTER",
                                              "switches per registration", "syncs per registration",
                                              "registrations/s held"))
    for label, f in (("ours", own), ("kamailio", peer)):
        if f:
            print("%10s %14.0f %22.4f %24.1f %20s %22s" % (label, f["tps"], f["cpu_per_1000"], f["switches"],
                                                          "-" if f["syncs"] is None else "%.2f" % f["syncs"],
                                                          "-" if f["held"] is None else str(f["held"])))
    if own and peer and peer["cpu_per_1000"] > 0:
        print("ratio ours / kamailio: CPU per 1000 %.2f, transactions/s %.2f"
              % (own["cpu_per_1000"] / peer["cpu_per_1000"], own["tps"] / peer["tps"] if peer["tps"] else 0.0))
        if own["held"] is not None and peer["held"]:
            print("ratio ours / kamailio: registrations/s held for %d s %.2f"
                  % (HELD_SECONDS, own["held"] / peer["held"]))
    if own is None or own["ok"] == 0:
        sys.exit(1)


if __name__ == "__main__":
    main()
