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
     server's whole process tree from /proc), the same work for both;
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

Usage: bench/call_compare.py BUILD_DIR [--stand-in] [--rate N] [--max-rate N]
[--hold SECONDS] [--no-kamailio]. Loopback only (the caller sends from
127.0.0.2). --stand-in runs build/bench/call_standin_pbx, whose minimal
application only rings the account and connects on the answer.
Without Kamailio installed only our figures are printed.
"""
import argparse
import csv
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from register_compare import free_udp_port, stop, tree_cpu_seconds, wait_for_sip  # noqa: E402
from syscall_count import context_switches, syncs, syscall_counter, tree_pids  # noqa: E402

UAC = os.path.join(HERE, "sipp", "call_uac.xml")
UAS = os.path.join(HERE, "sipp", "call_uas.xml")
REGISTER = os.path.join(HERE, "sipp", "uas_register.xml")
CALLER_ADDRESS = "127.0.0.2"
CALLEE = "1000"
CPU_SECONDS = 30
IDLE_SECONDS = 10
CONCURRENT = 500


def tree_pss_kib(root):
    """Pss of the process and all its descendants, in KiB."""
    total = 0
    for pid in tree_pids(root):
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


class callee:
    """The registered sipp phone that answers every call."""

    def __init__(self, server_port, run_dir, password):
        self.port = free_udp_port()
        self.run_dir = run_dir
        command = ["sipp", "127.0.0.1:%d" % server_port, "-sf", REGISTER, "-s", CALLEE, "-au", CALLEE,
                   "-ap", password, "-m", "1", "-t", "u1", "-i", "127.0.0.1", "-p", str(self.port),
                   "-mp", str(free_udp_port()), "-recv_timeout", "30000", "-timeout", "60s", "-nostdin", "-aa"]
        self.registered = subprocess.run(command, cwd=run_dir, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL).returncode == 0
        self.proc = None
        if self.registered:
            # Registered from the port it now answers on: the binding names
            # exactly this address.
            self.proc = subprocess.Popen(["sipp", "-sf", UAS, "-s", CALLEE, "-t", "u1", "-i", "127.0.0.1",
                                          "-p", str(self.port), "-mp", str(free_udp_port()), "-nostdin", "-aa"],
                                         cwd=run_dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def run_calls(server_port, rate, calls, run_dir, hold_ms=0, limit=0, log=None):
    """Runs the caller; answers (successful, failed, seconds)."""
    stats = os.path.join(run_dir, "uac_stats.csv")
    if os.path.exists(stats):
        os.unlink(stats)
    command = ["sipp", "127.0.0.1:%d" % server_port, "-sf", UAC, "-s", CALLEE, "-t", "u1", "-i", CALLER_ADDRESS,
               "-p", str(free_udp_port()), "-mp", str(free_udp_port()), "-r", str(rate), "-m", str(calls),
               "-d", str(hold_ms), "-recv_timeout", "10000", "-timeout", "900s", "-nostdin", "-aa",
               "-trace_stat", "-stf", stats]
    if limit:
        command += ["-l", str(limit)]
    if log:
        command += ["-trace_logs", "-log_file", log]
    started = time.time()
    subprocess.run(command, cwd=run_dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.time() - started
    rows = list(csv.DictReader(open(stats), delimiter=";")) if os.path.exists(stats) else []
    if not rows:
        return 0, calls, seconds
    last = rows[-1]
    return int(last["SuccessfulCall(C)"]), int(last["FailedCall(C)"]), seconds


def step_passes(rate, calls, result):
    """No failed call, every call done, and the calls not spread over more
    than 10 % longer than offered (plus a few seconds for sipp's start and
    the last calls' end)."""
    ok, failed, seconds = result
    return failed == 0 and ok == calls and seconds <= calls / rate * 1.1 + 5


def held_calls_memory(label, proc, port, run_dir):
    """KiB of the server's tree per call while CONCURRENT calls are up;
    the calls are then ended by the caller (BYE), not left to the server."""
    log = os.path.join(run_dir, "held.log")
    before = tree_pss_kib(proc.pid)
    stats = os.path.join(run_dir, "held_stats.csv")
    # Each call is held a minute: set-up of all of them at 100/s takes five
    # seconds, so all are up together with a wide margin on a slow machine.
    command = ["sipp", "127.0.0.1:%d" % port, "-sf", UAC, "-s", CALLEE, "-t", "u1", "-i", CALLER_ADDRESS,
               "-p", str(free_udp_port()), "-mp", str(free_udp_port()), "-r", "100", "-m", str(CONCURRENT),
               "-l", str(CONCURRENT), "-d", "60000", "-recv_timeout", "10000", "-timeout", "900s", "-nostdin", "-aa",
               "-trace_logs", "-log_file", log, "-trace_stat", "-stf", stats, "-fd", "1"]
    caller = subprocess.Popen(command, cwd=run_dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # Every call logs "up" once its ACK is sent; wait for all of them
        # (or for the caller to have sent every INVITE and heard the ends).
        end = time.time() + 120
        up = 0
        while time.time() < end and caller.poll() is None:
            try:
                with open(log, errors="replace") as f:
                    up = sum(1 for line in f if line.startswith("up "))
            except OSError:
                up = 0
            if up >= CONCURRENT:
                break
            rows = list(csv.DictReader(open(stats), delimiter=";")) if os.path.exists(stats) else []
            if rows and int(rows[-1]["TotalCallCreated"]) >= CONCURRENT and \
                    up + int(rows[-1]["FailedCall(C)"]) >= CONCURRENT:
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
            caller.kill()
            caller.wait()


def measure(label, proc, port, args, run_dir, password):
    if not wait_for_sip(port, proc):
        print("%s did not answer on 127.0.0.1:%d" % (label, port))
        return None
    phone = callee(port, run_dir, password)
    try:
        if not phone.registered:
            print("%s: the callee did not register" % label)
            return None
        # What the server spends with no call at all (timers, polling):
        # the CPU step's figure is given with this share taken off too.
        before = tree_cpu_seconds(proc.pid)
        time.sleep(IDLE_SECONDS)
        idle = (tree_cpu_seconds(proc.pid) - before) / IDLE_SECONDS
        print("%s: idle: %.3f CPU-s per second" % (label, idle))

        # Memory first, on a server that has served no call yet: 500 calls
        # take 1000 of its call ports, so none may still be held by the
        # ends of earlier calls.
        figures = {}
        figures["kib_per_call"], up = held_calls_memory(label, proc, port, run_dir)
        if figures["kib_per_call"] is not None:
            print("%s: %d concurrent calls up: %.1f KiB per call" % (label, up, figures["kib_per_call"]))
        figures["calls_up"] = up
        figures["idle"] = idle

        rate = args.rate
        warm = run_calls(port, rate, rate * args.warm_up, run_dir)
        print("%s: warm-up %d calls done, %d failed" % (label, warm[0], warm[1]))

        calls = rate * CPU_SECONDS
        before = tree_cpu_seconds(proc.pid)
        switches = context_switches(proc.pid)
        ok, failed, seconds = run_calls(port, rate, calls, run_dir)
        cpu = tree_cpu_seconds(proc.pid) - before
        switches = context_switches(proc.pid) - switches
        net = max(cpu - idle * seconds, 0.0)
        figures.update({"cpu_per_1000": cpu * 1000.0 / ok if ok else 0.0, "cpu_ok": ok, "cpu_failed": failed,
                        "net_per_1000": net * 1000.0 / ok if ok else 0.0,
                        "switches": switches / ok if ok else 0.0, "syncs": None})
        print("%s: %d calls/s offered: %d done, %d failed in %.1f s; CPU %.2f s = %.3f CPU-s per 1000 calls "
              "(%.3f without the idle share); %.1f context switches per call"
              % (label, rate, ok, failed, seconds, cpu, figures["cpu_per_1000"], figures["net_per_1000"],
                 figures["switches"]))

        # The file syncs per call, from a shorter run under strace (which
        # slows the server too much for the CPU figure).
        counter = syscall_counter(proc.pid)
        traced = run_calls(port, rate, rate * 10, run_dir)
        counts = counter.stop()
        if counts is not None and traced[0]:
            figures["syncs"] = syncs(counts) / traced[0]
            print("%s: %d calls under strace: %.2f file syncs per call" % (label, traced[0], figures["syncs"]))

        passing = 0
        step = rate
        while step <= args.max_rate:
            calls = step * args.step
            result = run_calls(port, step, calls, run_dir)
            good = step_passes(step, calls, result)
            print("%s: ramp %d calls/s for %d s: %d done, %d failed, %.0f calls/s%s"
                  % (label, step, args.step, result[0], result[1], result[0] / result[2] if result[2] else 0,
                     "" if good else " (fails)"))
            if not good:
                break
            passing = step
            step *= 2

        figures["held_rate"] = 0
        tries = [passing, passing * 3 // 4, passing // 2] if passing else [rate // 2]
        for hold_rate in tries:
            if hold_rate <= 0:
                continue
            calls = hold_rate * args.hold
            result = run_calls(port, hold_rate, calls, run_dir)
            good = step_passes(hold_rate, calls, result)
            print("%s: hold %d calls/s for %d s: %d done, %d failed%s"
                  % (label, hold_rate, args.hold, result[0], result[1], "" if good else " (fails)"))
            if good:
                figures["held_rate"] = hold_rate
                break
        return figures
    finally:
        phone.close()


def ours(build, args):
    run_dir = tempfile.mkdtemp(prefix="pbx-calls-")
    try:
        port = free_udp_port()
        subprocess.run([os.path.join(build, "bench", "call_setup"), run_dir, str(port), CALLER_ADDRESS],
                       check=True, stdout=subprocess.DEVNULL)
        program = os.path.join(build, "bench", "call_standin_pbx") if args.stand_in else os.path.join(build, "pbx")
        with open(os.path.join(run_dir, "output.txt"), "w") as out:
            proc = subprocess.Popen([os.path.abspath(program), "--no-daemon", "--dir", "."],
                                    cwd=run_dir, stdout=out, stderr=subprocess.STDOUT)
        try:
            figures = measure("ours", proc, port, args, run_dir, "pw" + CALLEE)
            if figures is None or figures["cpu_ok"] == 0 or figures["cpu_failed"]:
                # What the program logged last tells why calls failed.
                with open(os.path.join(run_dir, "output.txt"), errors="replace") as f:
                    print("".join(f.readlines()[-15:]), end="")
            return figures
        finally:
            stop(proc)
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)


def kamailio(args):
    if not shutil.which("kamailio"):
        print("kamailio not installed: no reference figures")
        return None
    run_dir = tempfile.mkdtemp(prefix="kam-calls-")
    try:
        port = free_udp_port()
        proc = subprocess.Popen(["kamailio", "-f", os.path.join(HERE, "kamailio", "kamailio.cfg"), "-DD", "-E",
                                 "-n", "4", "-m", "2048", "-M", "16", "-x", "tlsf", "-Y", run_dir,
                                 "-P", os.path.join(run_dir, "k.pid"), "-A", "LISTEN=udp:127.0.0.1:%d" % port],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return measure("kamailio", proc, port, args, run_dir, "none")
        finally:
            stop(proc)
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--stand-in", action="store_true", help="the program with the stand-in application")
    parser.add_argument("--rate", type=int, default=25, help="calls/s of the warm-up and CPU steps; first ramp step")
    parser.add_argument("--max-rate", type=int, default=3200, help="highest ramp step")
    parser.add_argument("--warm-up", type=int, default=20, help="seconds of warm-up")
    parser.add_argument("--step", type=int, default=10, help="seconds of each ramp step")
    parser.add_argument("--hold", type=int, default=60, help="seconds the found rate is held")
    parser.add_argument("--no-kamailio", action="store_true")
    args = parser.parse_args()
    if not shutil.which("sipp"):
        print("sipp not installed: no call figures")
        return
    own = ours(args.build, args)
    peer = None if args.no_kamailio else kamailio(args)
    print("Calls INVITE-180-200-ACK-BYE through the server (RTP off); CPU at %d calls/s for %d s"
          % (args.rate, CPU_SECONDS))
    print("%10s %22s %16s %16s %12s %24s %18s %15s" % ("", "held %d s (calls/s)" % args.hold, "CPU-s per 1000",
                                                       "without idle", "idle CPU/s",
                                                       "KiB per call at %d up" % CONCURRENT, "switches per call",
                                                       "syncs per call"))
    for label, f in (("ours", own), ("kamailio", peer)):
        if f:
            memory = "%.1f" % f["kib_per_call"] if f["kib_per_call"] is not None else "-"
            print("%10s %22d %16.3f %16.3f %12.3f %24s %18.1f %15s"
                  % (label, f["held_rate"], f["cpu_per_1000"], f["net_per_1000"], f["idle"], memory,
                     f["switches"], "-" if f["syncs"] is None else "%.2f" % f["syncs"]))
    if own and peer and peer["cpu_per_1000"] > 0:
        print("ratio ours / kamailio: CPU per call %.2f (without the idle shares %.2f), held rate %.2f"
              % (own["cpu_per_1000"] / peer["cpu_per_1000"],
                 own["net_per_1000"] / peer["net_per_1000"] if peer["net_per_1000"] else 0.0,
                 own["held_rate"] / peer["held_rate"] if peer["held_rate"] else 0.0))
    if own is None or own["cpu_ok"] == 0:
        sys.exit(1)


if __name__ == "__main__":
    main()
