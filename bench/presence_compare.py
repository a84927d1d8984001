#!/usr/bin/python3
"""Calls watched by dialog subscribers, beside Kamailio's presence modules.

Ten watchers (bench/sipp/dialog_watch.xml, users 1010..1019) subscribe to
the "dialog" event of the callee 1000 and answer every NOTIFY (sipp -aa);
then the call pair of call_compare.py (a carrier's INVITE-180-200-ACK-BYE
to 1000, RTP off) runs at --rate. Every call changes the callee's dialog
state three times (early, confirmed, terminated), so each call costs the
server the call itself and about 30 NOTIFY transactions.

Ours runs over call_setup's folder (domain 127.0.0.1); Kamailio runs
bench/kamailio/presence.cfg: the same proxy with the dialog module,
pua_dialoginfo publishing each state to its own presence module, which
notifies the watchers (presence_dialoginfo; tables in db_text). Kamailio's
watchers subscribe without a challenge, ours answer one digest challenge
once.

Steps for each server: the watchers subscribe; idle CPU for 10 s; warm-up
at --rate for --warm-up seconds; CPU: --rate for 30 s, CPU-seconds per
1000 calls (utime+stime of the server's process tree from /proc) and the
NOTIFYs the watchers got per call. Aim: ours at most 2x Kamailio's CPU per
call.

Usage: bench/presence_compare.py BUILD_DIR [--rate N] [--warm-up SECONDS]
[--no-kamailio]. Loopback only.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from call_compare import CALLEE, CALLER_ADDRESS, callee, run_calls  # noqa: E402
from sip_bench import (answers, cpu_figures, cpu_line, end, free_udp_port, idle_cpu, print_table, ratio,  # noqa: E402
                       running, scratch, start_kamailio, tree_cpu_seconds, warm_up, with_program)

WATCH = os.path.join(HERE, "sipp", "dialog_watch.xml")
WATCHERS = 10
FIRST_WATCHER = 1010
CPU_SECONDS = 30
KAMAILIO_TABLES = "/usr/share/kamailio/dbtext/kamailio"


class watchers:
    """WATCHERS subscriptions to the callee's dialog state from one sipp."""

    def __init__(self, server_port, run_dir):
        users = os.path.join(run_dir, "watchers.csv")
        with open(users, "w") as f:
            f.write("SEQUENTIAL\n")
            for n in range(FIRST_WATCHER, FIRST_WATCHER + WATCHERS):
                f.write("%d;pw%d;[authentication username=%d password=pw%d]\n" % (n, n, n, n))
        self.log = os.path.join(run_dir, "watch.log")
        self.messages = os.path.join(run_dir, "watch_messages.log")
        # The digest names the Request-URI, as a server that checks it wants.
        command = ["sipp", "127.0.0.1:%d" % server_port, "-sf", WATCH, "-s", CALLEE, "-inf", users,
                   "-auth_uri", "%s@127.0.0.1" % CALLEE,
                   "-t", "u1", "-i", "127.0.0.1", "-p", str(free_udp_port()), "-mp", str(free_udp_port()),
                   "-m", str(WATCHERS), "-l", str(WATCHERS), "-r", str(WATCHERS),
                   "-recv_timeout", "3600000", "-timeout", "3600s", "-nostdin", "-aa",
                   "-trace_logs", "-log_file", self.log, "-trace_msg", "-message_file", self.messages]
        self.proc = subprocess.Popen(command, cwd=run_dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def subscribed(self, seconds=60):
        """Waits until every watcher logged its subscription."""
        end = time.time() + seconds
        while time.time() < end and self.proc.poll() is None:
            if self.count(self.log, "subscribed") >= WATCHERS:
                return True
            time.sleep(0.2)
        return False

    def notifies(self):
        return self.count(self.messages, "NOTIFY sip:")

    @staticmethod
    def count(path, text):
        try:
            with open(path, errors="replace") as f:
                return sum(1 for line in f if line.startswith(text))
        except OSError:
            return 0

    def close(self):
        end(self.proc)


def measure(label, proc, port, args, run_dir, password):
    if not answers(label, proc, port):
        return None
    phone = callee(port, run_dir, password)
    watching = None
    try:
        if not phone.registered:
            print("%s: the callee did not register" % label)
            return None
        watching = watchers(port, run_dir)
        if not watching.subscribed():
            print("%s: the watchers did not all subscribe" % label)
            return None
        idle = idle_cpu(proc)
        print("%s: idle with %d watchers: %.3f CPU-s per second" % (label, WATCHERS, idle))

        def run(rate, calls):
            return run_calls(port, rate, calls, run_dir)

        rate = args.rate
        warm_up(label, run, rate, args.warm_up)

        calls = rate * CPU_SECONDS
        notified = watching.notifies()
        before = tree_cpu_seconds(proc.pid)
        ok, failed, seconds = result = run(rate, calls)
        cpu = tree_cpu_seconds(proc.pid) - before
        # The last calls' terminated states may still be on their way.
        time.sleep(2)
        notified = watching.notifies() - notified
        figures = cpu_figures(cpu, idle, seconds, ok)
        figures.update({"ok": ok, "failed": failed, "idle": idle, "notify_per_call": notified / ok if ok else 0.0})
        print(cpu_line(label, rate, result, cpu, figures) + "; %.1f NOTIFYs per call" % figures["notify_per_call"])
        return figures
    finally:
        if watching:
            watching.close()
        phone.close()


def ours(build, args):
    return with_program(build, "pbx-presence-", "call_setup", [CALLER_ADDRESS],
                        lambda proc, port, run_dir: measure("ours", proc, port, args, run_dir, "pw" + CALLEE),
                        lambda figures: figures is None or figures["ok"] == 0 or figures["failed"])


def kamailio(args):
    if not shutil.which("kamailio") or not os.path.isdir(KAMAILIO_TABLES):
        print("kamailio or its presence modules not installed: no reference figures")
        return None
    with scratch("kam-presence-") as run_dir:
        tables = os.path.join(run_dir, "db")
        shutil.copytree(KAMAILIO_TABLES, tables)
        port = free_udp_port()
        with running(start_kamailio(run_dir, port, "presence.cfg", 1024,
                                    ['SELF="sip:127.0.0.1:%d"' % port, 'DBURL="text://%s"' % tables])) as proc:
            return measure("kamailio", proc, port, args, run_dir, "none")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--rate", type=int, default=25, help="calls/s of the warm-up and CPU steps")
    parser.add_argument("--warm-up", type=int, default=10, help="seconds of warm-up")
    parser.add_argument("--no-kamailio", action="store_true")
    args = parser.parse_args()
    if not shutil.which("sipp"):
        print("sipp not installed: no figures")
        return
    own = ours(args.build, args)
    peer = None if args.no_kamailio else kamailio(args)
    print("Calls to a callee with %d dialog watchers (RTP off); CPU at %d calls/s for %d s"
          % (WATCHERS, args.rate, CPU_SECONDS))
    print_table((("ours", own), ("kamailio", peer)),
                [("CPU-s per 1000", 16, "%.3f", "cpu_per_1000"), ("without idle", 16, "%.3f", "net_per_1000"),
                 ("idle CPU/s", 12, "%.3f", "idle"), ("NOTIFYs per call", 18, "%.1f", "notify_per_call")])
    if own and peer and peer["cpu_per_1000"] > 0:
        print("ratio ours / kamailio: CPU per call %.2f (without the idle shares %.2f); aim at most 2"
              % (own["cpu_per_1000"] / peer["cpu_per_1000"], ratio(own["net_per_1000"], peer["net_per_1000"])))
    if own is None or own["ok"] == 0:
        sys.exit(1)


if __name__ == "__main__":
    main()
