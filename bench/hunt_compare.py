#!/usr/bin/python3
"""Calls to a hunt group ringing two phones at once beside Kamailio forking
to the same two phones.

A sipp caller (bench/sipp/call_uac.xml, from the address of a trunk, so no
digest per call) calls "700". Two sipp phones are the members: one answers
every call (bench/sipp/call_uas.xml), the other only rings and takes the
CANCEL (bench/sipp/call_uas_ring.xml). hunt_setup prepares the program's
folder: members 2000 (the answering phone) and 2001 (the ringing phone), each
registered with digest (bench/sipp/uas_register.xml), and the hunt group
"700" whose one stage rings both. At Kamailio (bench/kamailio/kamailio.cfg
with WITH_FORK, transaction-stateful and record-routing, in-memory
registrar) both phones register as "700" and the INVITE forks to both; the
answer cancels the other branch there too, so both servers do the same work.

Steps for each server:
  1. warm-up at --rate for --warm-up seconds;
  2. CPU: --rate for 30 s; CPU-seconds per 1000 calls (utime+stime of the
     server's whole process tree from /proc), the same work for both;
  3. ramp: --rate doubled every --step seconds up to --max-rate, until a
     step fails (no failed call, every call done, 90 % of the offered rate);
  4. hold: the last passing rate for --hold seconds with no failed call (a
     lower rate is tried when it fails).
A call counts as failed too when the answering phone did not take it or
the ringing phone did not see it cancelled.

Usage: bench/hunt_compare.py BUILD_DIR [--rate N] [--max-rate N]
[--hold SECONDS] [--no-kamailio]. Loopback only (the caller sends from
127.0.0.2).
"""
import argparse
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from register_compare import free_udp_port, stop, tree_cpu_seconds, wait_for_sip  # noqa: E402
from acd_compare import run_calls, step_passes  # noqa: E402

UAS = os.path.join(HERE, "sipp", "call_uas.xml")
UAS_RING = os.path.join(HERE, "sipp", "call_uas_ring.xml")
REGISTER = os.path.join(HERE, "sipp", "uas_register.xml")
CALLER_ADDRESS = "127.0.0.2"
GROUP = "700"
CPU_SECONDS = 30
IDLE_SECONDS = 10


class member_phone:
    """A sipp phone registered as the account named that runs the scenario
    given for every call to it."""

    def __init__(self, server_port, run_dir, label, account, password, scenario):
        self.port = free_udp_port()
        self.proc = None
        self.stats = os.path.join(run_dir, "uas-%s.csv" % label)
        command = ["sipp", "127.0.0.1:%d" % server_port, "-sf", REGISTER, "-s", account, "-m", "1",
                   "-t", "u1", "-i", "127.0.0.1", "-p", str(self.port), "-mp", str(free_udp_port()),
                   "-recv_timeout", "30000", "-timeout", "120s", "-nostdin", "-aa"]
        if password:
            command += ["-au", account, "-ap", password]
        self.registered = subprocess.run(command, cwd=run_dir, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL).returncode == 0
        if self.registered:
            self.proc = subprocess.Popen(["sipp", "-sf", scenario, "-t", "u1", "-i", "127.0.0.1", "-p", str(self.port),
                                          "-mp", str(free_udp_port()), "-nostdin", "-aa", "-trace_stat",
                                          "-stf", self.stats, "-fd", "1"],
                                         cwd=run_dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def counts(self):
        """(done, failed) calls as the phone's last statistics line (once a
        second) counts them."""
        try:
            rows = list(csv.DictReader(open(self.stats), delimiter=";"))
        except OSError:
            return 0, 0
        return (int(rows[-1]["SuccessfulCall(C)"]), int(rows[-1]["FailedCall(C)"])) if rows else (0, 0)


def measure(label, proc, port, args, run_dir, members):
    if not wait_for_sip(port, proc):
        print("%s did not answer on 127.0.0.1:%d" % (label, port))
        return None
    phones = []
    try:
        for n, (account, password, scenario) in enumerate(members):
            # A registration lost on a busy machine: the phone tries again
            # from a fresh port.
            for attempt in range(3):
                phone = member_phone(port, run_dir, "%s%d-%d" % (label, n, attempt), account, password, scenario)
                phones.append(phone)
                if phone.registered:
                    break
            if not phone.registered:
                print("%s: member phone %d did not register" % (label, n + 1))
                return None
        answering, ringing = phones[-2], phones[-1]
        before = tree_cpu_seconds(proc.pid)
        time.sleep(IDLE_SECONDS)
        idle = (tree_cpu_seconds(proc.pid) - before) / IDLE_SECONDS
        print("%s: idle: %.3f CPU-s per second" % (label, idle))
        figures = {"idle": idle}
        placed = [0]
        step_cpu = [0.0]

        def settled():
            """Both phones' counts once they have stayed the same for 3 s."""
            last, since, end = None, time.time(), time.time() + 30
            while time.time() < end:
                now = (answering.counts(), ringing.counts())
                if now != last:
                    last, since = now, time.time()
                elif time.time() - since >= 3:
                    break
                time.sleep(0.5)
            return last

        def counted(rate, calls):
            """run_calls; a call the answering phone did not take, or one
            the ringing phone did not see cancelled, counts as failed."""
            (answered0, _), (rung0, ring_failed0) = settled()
            cpu_before = tree_cpu_seconds(proc.pid)
            ok, failed, seconds = run_calls(port, rate, calls, run_dir, args.talk)
            step_cpu[0] = tree_cpu_seconds(proc.pid) - cpu_before
            (answered1, _), (rung1, ring_failed1) = settled()
            placed[0] += ok
            taken, cancelled = answered1 - answered0, rung1 - rung0
            missed = max(ok - taken, ok - cancelled, ring_failed1 - ring_failed0, 0)
            if missed:
                print("%s: of %d answered calls %d reached the answering phone, %d were cancelled at the ringing "
                      "one, %d failed there" % (label, ok, taken, cancelled, ring_failed1 - ring_failed0))
                failed, ok = failed + missed, ok - min(missed, ok)
            return ok, failed, seconds

        rate = args.rate
        warm = counted(rate, rate * args.warm_up)
        print("%s: warm-up %d calls done, %d failed" % (label, warm[0], warm[1]))

        calls = rate * CPU_SECONDS
        ok, failed, seconds = counted(rate, calls)
        cpu = step_cpu[0]
        net = max(cpu - idle * seconds, 0.0)
        figures.update({"cpu_per_1000": cpu * 1000.0 / ok if ok else 0.0, "cpu_ok": ok, "cpu_failed": failed,
                        "net_per_1000": net * 1000.0 / ok if ok else 0.0})
        print("%s: %d calls/s offered: %d done, %d failed in %.1f s; CPU %.2f s = %.3f CPU-s per 1000 calls "
              "(%.3f without the idle share)" % (label, rate, ok, failed, seconds, cpu, figures["cpu_per_1000"],
                                                 figures["net_per_1000"]))

        passing = 0
        step = rate
        while step <= args.max_rate:
            calls = step * args.step
            result = counted(step, calls)
            good = step_passes(step, calls, result, args.talk)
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
            result = counted(hold_rate, calls)
            good = step_passes(hold_rate, calls, result, args.talk)
            print("%s: hold %d calls/s for %d s: %d done, %d failed%s"
                  % (label, hold_rate, args.hold, result[0], result[1], "" if good else " (fails)"))
            if good:
                figures["held_rate"] = hold_rate
                break
        (answered, _), (rung, ring_failed) = settled()
        print("%s: of %d calls placed in all the answering phone took %d; the ringing phone saw %d cancelled, "
              "%d failed" % (label, placed[0], answered, rung, ring_failed))
        return figures
    finally:
        for phone in phones:
            phone.close()


def ours(build, args):
    run_dir = tempfile.mkdtemp(prefix="pbx-hunt-")
    try:
        port = free_udp_port()
        subprocess.run([os.path.join(build, "bench", "hunt_setup"), run_dir, str(port), CALLER_ADDRESS],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(run_dir, "output.txt"), "w") as out:
            proc = subprocess.Popen([os.path.abspath(os.path.join(build, "pbx")), "--no-daemon", "--dir", "."] +
                                    (["--log", str(args.log)] if args.log else []),
                                    cwd=run_dir, stdout=out, stderr=subprocess.STDOUT)
        try:
            figures = measure("ours", proc, port, args, run_dir,
                              [("2000", "pw2000", UAS), ("2001", "pw2001", UAS_RING)])
            if figures is None or figures["cpu_ok"] == 0 or figures["cpu_failed"]:
                # What the program logged last tells why calls failed.
                with open(os.path.join(run_dir, "output.txt"), errors="replace") as f:
                    print("".join(f.readlines()[-15:]), end="")
            return figures
        finally:
            stop(proc)
    finally:
        if args.keep:
            print("kept %s" % run_dir)
        else:
            shutil.rmtree(run_dir, ignore_errors=True)


def kamailio(args):
    if not shutil.which("kamailio"):
        print("kamailio not installed: no reference figures")
        return None
    run_dir = tempfile.mkdtemp(prefix="kam-hunt-")
    try:
        port = free_udp_port()
        proc = subprocess.Popen(["kamailio", "-f", os.path.join(HERE, "kamailio", "kamailio.cfg"), "-DD", "-E",
                                 "-n", "4", "-m", "2048", "-M", "16", "-x", "tlsf", "-Y", run_dir,
                                 "-P", os.path.join(run_dir, "k.pid"), "-A", "LISTEN=udp:127.0.0.1:%d" % port,
                                 "-A", "WITH_FORK"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return measure("kamailio", proc, port, args, run_dir, [(GROUP, None, UAS), (GROUP, None, UAS_RING)])
        finally:
            stop(proc)
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--rate", type=int, default=25, help="calls/s of the warm-up and CPU steps; first ramp step")
    parser.add_argument("--max-rate", type=int, default=200, help="highest ramp step")
    parser.add_argument("--talk", type=int, default=1000, help="milliseconds the caller holds each answered call")
    parser.add_argument("--warm-up", type=int, default=10, help="seconds of warm-up")
    parser.add_argument("--step", type=int, default=10, help="seconds of each ramp step")
    parser.add_argument("--hold", type=int, default=60, help="seconds the found rate is held")
    parser.add_argument("--no-kamailio", action="store_true")
    parser.add_argument("--keep", action="store_true", help="keep the program's folder")
    parser.add_argument("--log", type=int, default=0, help="the program's log level (its own default when 0)")
    args = parser.parse_args()
    if not shutil.which("sipp"):
        print("sipp not installed: no hunt group figures")
        return
    own = ours(args.build, args)
    peer = None if args.no_kamailio else kamailio(args)
    print("Calls to a hunt group ringing two phones at once, one answering (RTP off); CPU at %d calls/s for %d s"
          % (args.rate, CPU_SECONDS))
    print("%10s %22s %16s %16s %12s" % ("", "held %d s (calls/s)" % args.hold, "CPU-s per 1000", "without idle",
                                         "idle CPU/s"))
    for label, f in (("ours", own), ("kamailio", peer)):
        if f:
            print("%10s %22d %16.3f %16.3f %12.3f" % (label, f["held_rate"], f["cpu_per_1000"], f["net_per_1000"],
                                                     f["idle"]))
    if own and peer and peer["cpu_per_1000"] > 0:
        print("ratio ours / kamailio: CPU per call %.2f (without the idle shares %.2f; aim: at most 2.5), "
              "held rate %.2f"
              % (own["cpu_per_1000"] / peer["cpu_per_1000"],
                 own["net_per_1000"] / peer["net_per_1000"] if peer["net_per_1000"] else 0.0,
                 own["held_rate"] / peer["held_rate"] if peer["held_rate"] else 0.0))
    if own is None or own["cpu_ok"] == 0:
        sys.exit(1)


if __name__ == "__main__":
    main()
