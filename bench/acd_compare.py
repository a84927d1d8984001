#!/usr/bin/python3
"""Calls into an agent queue beside Kamailio proxying the same sipp pair.

A sipp caller (bench/sipp/call_uac.xml, from the address of a trunk, so no
digest per call) calls the queue "700"; two sipp agent phones
(bench/sipp/call_uas.xml) answer every call at once. acd_setup prepares the
program's folder: agents 2000.. (--agents of them), each registered with
digest from one of the two phones (half each, bench/sipp/reg_auth.xml), and
the queue distributing to all of them, to the agent connected least
recently, one ringing at a time. The queue keeps an agent out of the
distribution for its wrap-up (one second, the shortest it allows) after the
agent's last call ends: hence many agent accounts on the two phones, so that
the agents are never what runs out. The same sipp caller then calls "700" at
Kamailio (bench/kamailio/kamailio.cfg, transaction-stateful and
record-routing, in-memory registrar), where the first agent phone registered
as 700 answers; a proxy forking to two registrations of one number would
have both answer, so Kamailio gets one.

Steps for each server:
  1. warm-up at --rate for --warm-up seconds;
  2. CPU: --rate for 30 s; CPU-seconds per 1000 calls (utime+stime of the
     server's whole process tree from /proc), the same work for both;
  3. ramp: --rate doubled every --step seconds up to --max-rate, until a
     step fails (no failed call, every call done, 90 % of the offered rate);
  4. hold: the last passing rate for --hold seconds with no failed call (a
     lower rate is tried when it fails).

Usage: bench/acd_compare.py BUILD_DIR [--rate N] [--max-rate N] [--agents N]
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

UAC = os.path.join(HERE, "sipp", "call_uac.xml")
UAS = os.path.join(HERE, "sipp", "call_uas.xml")
REGISTER = os.path.join(HERE, "sipp", "uas_register.xml")
REGISTER_MANY = os.path.join(HERE, "sipp", "reg_auth.xml")
CALLER_ADDRESS = "127.0.0.2"
QUEUE = "700"
FIRST_AGENT = 2000
CPU_SECONDS = 30
IDLE_SECONDS = 10


class agent_phone:
    """A sipp phone that registered the accounts named and answers every
    call to any of them."""

    def __init__(self, server_port, run_dir, label, accounts, port=None):
        self.port = port or free_udp_port()
        self.proc = None
        # A phone whose registration failed answers nothing.
        self.stats = None
        if accounts is None:
            # At the proxy: one registration as the queue's number.
            command = ["sipp", "127.0.0.1:%d" % server_port, "-sf", REGISTER, "-s", QUEUE, "-m", "1"]
        else:
            users = os.path.join(run_dir, "agents-%s.csv" % label)
            with open(users, "w") as f:
                f.write("SEQUENTIAL\n")
                for number in accounts:
                    f.write("%d;pw%d;[authentication username=%d password=pw%d]\n" % (number, number, number, number))
            command = ["sipp", "127.0.0.1:%d" % server_port, "-sf", REGISTER_MANY, "-inf", users,
                       "-m", str(len(accounts)), "-r", "200", "-l", "50"]
        command += ["-t", "u1", "-i", "127.0.0.1", "-p", str(self.port), "-mp", str(free_udp_port()),
                    "-recv_timeout", "30000", "-timeout", "120s", "-nostdin", "-aa", "-trace_stat",
                    "-stf", os.path.join(run_dir, "reg-%s.csv" % label)]
        self.registered = subprocess.run(command, cwd=run_dir, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL).returncode == 0
        if self.registered:
            # Answers from the port it registered: every binding names it.
            self.stats = os.path.join(run_dir, "uas-%s.csv" % label)
            self.proc = subprocess.Popen(["sipp", "-sf", UAS, "-t", "u1", "-i", "127.0.0.1", "-p", str(self.port),
                                          "-mp", str(free_udp_port()), "-nostdin", "-aa", "-trace_stat",
                                          "-stf", self.stats, "-fd", "1"],
                                         cwd=run_dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def answered(self):
        """Calls this phone answered and saw ended, as its last statistics
        line (once a second) counts them."""
        if self.stats is None:
            return 0
        try:
            rows = list(csv.DictReader(open(self.stats), delimiter=";"))
        except OSError:
            return 0
        return int(rows[-1]["SuccessfulCall(C)"]) if rows else 0


def run_calls(server_port, rate, calls, run_dir, hold_ms):
    """Runs the caller; answers (successful, failed, seconds)."""
    stats = os.path.join(run_dir, "uac_stats.csv")
    if os.path.exists(stats):
        os.unlink(stats)
    command = ["sipp", "127.0.0.1:%d" % server_port, "-sf", UAC, "-s", QUEUE, "-t", "u1", "-i", CALLER_ADDRESS,
               "-p", str(free_udp_port()), "-mp", str(free_udp_port()), "-r", str(rate), "-m", str(calls),
               "-d", str(hold_ms), "-recv_timeout", "10000", "-timeout", "900s", "-nostdin", "-aa",
               "-trace_stat", "-stf", stats]
    started = time.time()
    subprocess.run(command, cwd=run_dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.time() - started
    rows = list(csv.DictReader(open(stats), delimiter=";")) if os.path.exists(stats) else []
    if not rows:
        return 0, calls, seconds
    last = rows[-1]
    return int(last["SuccessfulCall(C)"]), int(last["FailedCall(C)"]), seconds


def step_passes(rate, calls, result, hold_ms):
    ok, failed, seconds = result
    return failed == 0 and ok == calls and seconds <= calls / rate * 1.1 + 5 + hold_ms / 1000.0


def measure(label, proc, port, args, run_dir, agent_lists):
    if not wait_for_sip(port, proc):
        print("%s did not answer on 127.0.0.1:%d" % (label, port))
        return None
    phones = []
    try:
        for n, accounts in enumerate(agent_lists):
            # A registration lost on a busy machine: the phone tries again
            # from the same port, which the bindings of the accounts that
            # did register already name.
            phone_port = None
            for attempt in range(3):
                phone = agent_phone(port, run_dir, "%s%d" % (label, n), accounts, phone_port)
                phone_port = phone.port
                phones.append(phone)
                if phone.registered:
                    break
            if not phone.registered:
                print("%s: agent phone %d did not register" % (label, n + 1))
                return None
        # What the server spends with no call (timers, polling); the CPU
        # figure is also given with this share taken off.
        before = tree_cpu_seconds(proc.pid)
        time.sleep(IDLE_SECONDS)
        idle = (tree_cpu_seconds(proc.pid) - before) / IDLE_SECONDS
        print("%s: idle: %.3f CPU-s per second" % (label, idle))
        figures = {"idle": idle}
        placed = [0]
        step_cpu = [0.0]

        def answered_now():
            """The phones' count once it has stayed the same for 3 s (they
            write it once a second, and a call counts once its BYE is
            answered and its last messages are past)."""
            last, since, end = -1, time.time(), time.time() + 30
            while time.time() < end:
                count = sum(phone.answered() for phone in phones)
                if count != last:
                    last, since = count, time.time()
                elif time.time() - since >= 3:
                    break
                time.sleep(0.5)
            return last

        def counted(rate, calls):
            """run_calls; a call that the queue answered but no agent
            took counts as failed (the caller hung up waiting)."""
            before = answered_now()
            cpu_before = tree_cpu_seconds(proc.pid)
            ok, failed, seconds = run_calls(port, rate, calls, run_dir, args.talk)
            step_cpu[0] = tree_cpu_seconds(proc.pid) - cpu_before
            taken = answered_now() - before
            placed[0] += ok
            if taken < ok:
                print("%s: %d of %d answered calls reached no agent" % (label, ok - taken, ok))
                failed, ok = failed + ok - taken, taken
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
        answered = answered_now()
        print("%s: the agent phones answered %d calls of the %d placed in all" % (label, answered, placed[0]))
        figures["answered"], figures["placed"] = answered, placed[0]
        return figures
    finally:
        for phone in phones:
            phone.close()


def ours(build, args):
    run_dir = tempfile.mkdtemp(prefix="pbx-acd-")
    try:
        port = free_udp_port()
        subprocess.run([os.path.join(build, "bench", "acd_setup"), run_dir, str(port), CALLER_ADDRESS,
                        str(args.agents)], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(run_dir, "output.txt"), "w") as out:
            proc = subprocess.Popen([os.path.abspath(os.path.join(build, "pbx")), "--no-daemon", "--dir", "."] +
                                    (["--log", str(args.log)] if args.log else []),
                                    cwd=run_dir, stdout=out, stderr=subprocess.STDOUT)
        try:
            half = args.agents // 2
            agents = list(range(FIRST_AGENT, FIRST_AGENT + args.agents))
            figures = measure("ours", proc, port, args, run_dir, [agents[:half], agents[half:]])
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
    run_dir = tempfile.mkdtemp(prefix="kam-acd-")
    try:
        port = free_udp_port()
        proc = subprocess.Popen(["kamailio", "-f", os.path.join(HERE, "kamailio", "kamailio.cfg"), "-DD", "-E",
                                 "-n", "4", "-m", "2048", "-M", "16", "-x", "tlsf", "-Y", run_dir,
                                 "-P", os.path.join(run_dir, "k.pid"), "-A", "LISTEN=udp:127.0.0.1:%d" % port],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return measure("kamailio", proc, port, args, run_dir, [None])
        finally:
            stop(proc)
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--rate", type=int, default=25, help="calls/s of the warm-up and CPU steps; first ramp step")
    parser.add_argument("--max-rate", type=int, default=200, help="highest ramp step")
    parser.add_argument("--agents", type=int, default=600, help="agent accounts, half on each agent phone")
    parser.add_argument("--talk", type=int, default=1000, help="milliseconds the caller holds each answered call")
    parser.add_argument("--warm-up", type=int, default=10, help="seconds of warm-up")
    parser.add_argument("--step", type=int, default=10, help="seconds of each ramp step")
    parser.add_argument("--hold", type=int, default=60, help="seconds the found rate is held")
    parser.add_argument("--no-kamailio", action="store_true")
    parser.add_argument("--keep", action="store_true", help="keep the program's folder")
    parser.add_argument("--log", type=int, default=0, help="the program's log level (its own default when 0)")
    args = parser.parse_args()
    if not shutil.which("sipp"):
        print("sipp not installed: no queue figures")
        return
    own = ours(args.build, args)
    peer = None if args.no_kamailio else kamailio(args)
    print("Calls into a queue of %d agents on two answering phones (RTP off); CPU at %d calls/s for %d s"
          % (args.agents, args.rate, CPU_SECONDS))
    print("%10s %22s %16s %16s %12s" % ("", "held %d s (calls/s)" % args.hold, "CPU-s per 1000", "without idle",
                                         "idle CPU/s"))
    for label, f in (("ours", own), ("kamailio", peer)):
        if f:
            print("%10s %22d %16.3f %16.3f %12.3f" % (label, f["held_rate"], f["cpu_per_1000"], f["net_per_1000"],
                                                     f["idle"]))
    if own and peer and peer["cpu_per_1000"] > 0:
        print("ratio ours / kamailio: CPU per call %.2f (without the idle shares %.2f; aim: at most 3), "
              "held rate %.2f"
              % (own["cpu_per_1000"] / peer["cpu_per_1000"],
                 own["net_per_1000"] / peer["net_per_1000"] if peer["net_per_1000"] else 0.0,
                 own["held_rate"] / peer["held_rate"] if peer["held_rate"] else 0.0))
    if own is None or own["cpu_ok"] == 0:
        sys.exit(1)


if __name__ == "__main__":
    main()
