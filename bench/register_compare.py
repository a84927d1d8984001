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

The measured run is taken --rounds times (3 by default) for each server,
with both started and their runs in turn, so that a drift of the machine's
speed weighs on both alike: the figures are the median run's, the ratio
the median of the rounds' ratios.

Usage: bench/register_compare.py BUILD_DIR [--rate N] [--calls N] [--held]
[--held-max N] [--rounds N] [--no-kamailio] [--callgrind-registrations N]
[--callgrind-rate N] [--callgrind-keep DIR] [--callgrind-only]. Loopback only. Without Kamailio
installed only our figures are printed. The default rate is one both servers
keep up with, so the CPU figures compare equal work; higher rates (--rate
2000) show where ours falls behind. --held also finds, for each server after
its measured run, the highest rate it holds for 60 s: the rate doubles from
--rate up to --held-max (6400 by default) while under 1 % of a 60 s run's
registrations fail and the run ends within 5 % of its 60 s.

After the CPU figures both servers are started again, once for every
system call per REGISTER transaction under strace -c, once under callgrind
for the instructions per REGISTER transaction (deterministic, unlike the
CPU-seconds); --callgrind-only prints only those.
"""
import argparse
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sip_bench import (cpu_ratio, free_udp_port, kamailio_started, peer_server, print_table,  # noqa: E402
                       program_started, rounds_argument, run_scenario, side_by_side, syncs_per, tree_cpu_seconds,
                       wait_for_sip)
from callgrind_count import callgrind_installed, callgrind_prefix, dumped_instructions, zero_counts  # noqa: E402
from syscall_count import (cpu_between, switches_between, syscall_counter, thread_cpu,  # noqa: E402
                           thread_switches)
SCENARIO = os.path.join(HERE, "sipp", "reg_auth.xml")
USERS = os.path.join(HERE, "sipp", "users.csv")
# Each scenario run is one digest registration: two REGISTER transactions.
TRANSACTIONS_PER_CALL = 2
WARM_UP_RATE = 200
# 40 s at the warm-up rate: past the 32 s that a server keeps the state of a
# finished REGISTER transaction (to answer a repeated request), so the
# measured run finds both servers with their memory grown to the load and
# measures steady work rather than the first growth of their tables (which
# costs ours about a third more CPU in a 30 s run).
WARM_UP_CALLS = 8000
# Registrations per second under callgrind: one both servers keep up with
# under valgrind on a loaded machine. Faster, the phones' repeats (after
# 500 ms without an answer) add work of their own and the count drifts
# (at 50/s under a load of 60: 212k instead of 118k instructions per
# REGISTER transaction, rows removed and made again).
CALLGRIND_RATE = 20
CALLGRIND_WARM_UP = 1000


def run_sipp(port, rate, calls, run_dir, local_port):
    """Runs the scenario from local_port; answers (successful, failed, seconds)."""
    command = ["sipp", "127.0.0.1:%d" % port, "-sf", SCENARIO, "-inf", USERS, "-t", "u1", "-i", "127.0.0.1",
               "-p", str(local_port),
               "-r", str(rate), "-m", str(calls), "-recv_timeout", "10000", "-timeout", "600s", "-nostdin"]
    return run_scenario(command, run_dir, os.path.join(run_dir, "sipp_stats.csv"), calls)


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

    def cpu_step():
        before = tree_cpu_seconds(proc.pid)
        threads = thread_switches(proc.pid)
        thread_seconds = thread_cpu(proc.pid)
        ok, failed, seconds = run_sipp(port, rate, calls, run_dir, local_port)
        cpu = tree_cpu_seconds(proc.pid) - before
        after_seconds = thread_cpu(proc.pid)
        after_threads = thread_switches(proc.pid)
        switches = sum(after_threads.values()) - sum(threads.values())
        transactions = ok * TRANSACTIONS_PER_CALL
        step = {
            "tps": transactions / seconds if seconds > 0 else 0.0,
            "cpu_per_1000": cpu * 1000.0 / transactions if transactions else 0.0,
            "cpu": cpu,
            "ok": ok,
            "failed": failed,
            "switches": switches / ok if ok else 0.0,
        }
        print("%s: %d registrations done, %d failed in %.1f s; %.0f REGISTER transactions/s; "
              "CPU %.2f s = %.4f CPU-s per 1000 REGISTER transactions; %.1f context switches per registration"
              % (label, ok, failed, seconds, step["tps"], cpu, step["cpu_per_1000"], step["switches"]))
        if transactions:
            print("%s: switches per REGISTER transaction by thread: %s"
                  % (label, switches_between(threads, after_threads, transactions, 3)))
            print("%s: CPU-ms per REGISTER transaction by thread: %s"
                  % (label, cpu_between(thread_seconds, after_seconds, transactions)))
        if failed * 100 >= calls or ok < calls * 0.99:
            print("%s: over 1 %% of the registrations failed" % label)
        return step

    figures = {"syncs": None, "held": None}
    figures.update((yield cpu_step))
    # The file syncs, counted in a shorter run of its own: strace slows the
    # server down too much for the CPU figure.
    figures["syncs"] = syncs_per(label, proc, lambda: run_sipp(port, rate, min(calls, rate * 10), run_dir,
                                                               local_port), "registration")
    if held_max:
        figures["held"] = held_rate(label, port, rate, held_max, run_dir, local_port)
    return figures


def ours(args, held_max):
    return ("ours", lambda: program_started(args.build, "pbx-register-", "register_setup", []),
            lambda proc, port, run_dir: measure("ours", proc, port, args.rate, args.calls, run_dir, held_max),
            lambda figures: figures is None or figures["ok"] < args.calls * 0.99)


def kamailio(args, held_max):
    return peer_server(args, "kamailio", lambda: kamailio_started("kam-register-", ["WITH_AUTH"]),
                       lambda proc, port, run_dir: measure("kamailio", proc, port, args.rate, args.calls, run_dir,
                                                           held_max))


def counted(label, started, registrations, keep, rate=CALLGRIND_RATE):
    """Instructions per REGISTER transaction of the server started under
    callgrind, after every user registered once; None when it did not come
    up or nothing passed."""
    with started() as (proc, port, run_dir):
        if not wait_for_sip(port, proc, limit=900.0):
            print("%s did not answer under callgrind" % label)
            return None
        local_port = free_udp_port()
        run_sipp(port, rate, CALLGRIND_WARM_UP, run_dir, local_port)
        zero_counts(proc.pid)
        ok, failed, seconds = run_sipp(port, rate, registrations, run_dir, local_port)
        total = dumped_instructions(proc.pid, run_dir, os.path.join(keep, label) if keep else None)
        print("%s under callgrind: %d registrations done, %d failed in %.1f s; %d instructions"
              % (label, ok, failed, seconds, total))
        return total / (ok * TRANSACTIONS_PER_CALL) if ok else None


def system_calls(label, started, registrations):
    """Every system call per REGISTER transaction of the server (not under
    valgrind, which turns the clock reads into calls), by name, under
    strace -c after every user registered once; None when strace could not
    attach or nothing passed."""
    with started() as (proc, port, run_dir):
        if not wait_for_sip(port, proc):
            print("%s did not answer" % label)
            return None
        local_port = free_udp_port()
        run_sipp(port, WARM_UP_RATE, CALLGRIND_WARM_UP, run_dir, local_port)
        counter = syscall_counter(proc.pid, ["all"])
        ok = run_sipp(port, WARM_UP_RATE, registrations, run_dir, local_port)[0]
        counts = counter.stop()
        if not counts or not ok:
            return None
        transactions = ok * TRANSACTIONS_PER_CALL
        print("%s: system calls per REGISTER transaction (%d registrations at %d/s under strace): %.2f: %s"
              % (label, ok, WARM_UP_RATE, sum(counts.values()) / transactions,
                 ", ".join("%s %.2f" % (name, n / transactions)
                           for name, n in sorted(counts.items(), key=lambda item: -item[1]) if n)))
        return sum(counts.values()) / transactions


def print_instructions(args):
    """Instructions and system calls per REGISTER transaction of ours and
    Kamailio's, one server after the other (the counts do not drift with
    the machine)."""
    if args.callgrind_registrations <= 0:
        return
    servers = [("ours", lambda tool=None: program_started(args.build, "pbx-register-cg-", "register_setup", [],
                                                          tool=tool))]
    if not args.no_kamailio and shutil.which("kamailio"):
        servers.append(("kamailio", lambda tool=None: kamailio_started("kam-register-cg-", ["WITH_AUTH"], tool=tool)))
    figures = {}
    for label, started in servers:
        figures[label] = [None, system_calls(label, started, args.callgrind_registrations)]
        if callgrind_installed():
            figures[label][0] = counted(label, lambda: started(callgrind_prefix), args.callgrind_registrations,
                                        args.callgrind_keep, args.callgrind_rate)
    own = figures["ours"]
    peer = figures.get("kamailio", [None, None])
    for index, what in ((0, "instructions (callgrind)"), (1, "system calls (strace)")):
        print("%d registrations after a warm-up: %s per REGISTER transaction: ours %s, kamailio %s%s"
              % (args.callgrind_registrations, what + (" at %d/s" % args.callgrind_rate if index == 0 else ""),
                 "%.2f" % own[index] if own[index] else "-",
                 "%.2f" % peer[index] if peer[index] else "-",
                 "; ratio %.2f" % (own[index] / peer[index]) if own[index] and peer[index] else ""))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--rate", type=int, default=200, help="registrations started per second")
    parser.add_argument("--calls", type=int, default=6000, help="registrations in all")
    parser.add_argument("--held", action="store_true", help="also find the highest rate held for 60 s")
    parser.add_argument("--held-max", type=int, default=6400, help="the highest rate --held tries")
    parser.add_argument("--no-kamailio", action="store_true")
    parser.add_argument("--callgrind-registrations", type=int, default=500,
                        help="registrations counted under callgrind and strace (0: none)")
    parser.add_argument("--callgrind-rate", type=int, default=CALLGRIND_RATE,
                        help="registrations per second under callgrind (faster: the phones' repeats count too)")
    parser.add_argument("--callgrind-keep", help="a folder to copy the callgrind dumps into")
    parser.add_argument("--callgrind-only", action="store_true", help="only the instruction and system call counts")
    args = rounds_argument(parser).parse_args()
    held_max = args.held_max if args.held else 0
    if not shutil.which("sipp"):
        print("sipp not installed: no registration figures")
        return
    if args.callgrind_only:
        print_instructions(args)
        return
    own, peer = side_by_side(ours(args, held_max), kamailio(args, held_max), args.rounds)
    print("Digest registration at %d registrations/s offered (%d REGISTER transactions/s), %d in all, the median "
          "of %d rounds" % (args.rate, args.rate * TRANSACTIONS_PER_CALL, args.calls, args.rounds))
    print_table((("ours", own), ("kamailio", peer)),
                [("transactions/s", 14, "%.0f", "tps"), ("CPU-s per 1000 REGISTER", 22, "%.4f", "cpu_per_1000"),
                 ("switches per registration", 24, "%.1f", "switches"),
                 ("syncs per registration", 20, "%.2f", "syncs"),
                 ("registrations/s held", 22, "%d", "held")])
    if own and peer and peer["cpu_per_1000"] > 0:
        cpu, rounds = cpu_ratio(own, peer)
        print("ratio ours / kamailio: CPU per 1000 %.2f%s, transactions/s %.2f"
              % (cpu, rounds, own["tps"] / peer["tps"] if peer["tps"] else 0.0))
        if own["held"] is not None and peer["held"]:
            print("ratio ours / kamailio: registrations/s held for %d s %.2f"
                  % (HELD_SECONDS, own["held"] / peer["held"]))
    print_instructions(args)
    if own is None or own["ok"] == 0:
        sys.exit(1)


if __name__ == "__main__":
    main()
