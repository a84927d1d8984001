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
     server's whole process tree from /proc), the same work for both. With
     both servers started, their CPU steps are taken in turn, --rounds
     times (3 by default), so that a drift of the machine's speed weighs
     on both alike; the figures are the median step's, the ratio the
     median of the rounds' ratios;
  3. ramp: --rate doubled every --step seconds up to --max-rate, until a
     step fails (no failed call, every call done, 90 % of the offered rate);
  4. hold: the last passing rate for --hold seconds with no failed call (a
     lower rate is tried when it fails).
A call counts as failed too when the answering phone did not take it or
the ringing phone did not see it cancelled.

Usage: bench/hunt_compare.py BUILD_DIR [--rate N] [--max-rate N]
[--hold SECONDS] [--rounds N] [--no-kamailio]. Loopback only (the caller sends from
127.0.0.2).
"""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sip_bench import (CALLER_ADDRESS, answers, call_arguments, call_columns, call_steps, calls_failed,  # noqa: E402
                       folder_arguments, idle_cpu, kamailio_started, peer_server, print_call_ratios, print_table,
                       program_started, rounds_argument, side_by_side, sipp_phone, tree_cpu_seconds)
from sip_bench import settled as settled_value  # noqa: E402
from acd_compare import run_calls, step_passes  # noqa: E402

UAS = os.path.join(HERE, "sipp", "call_uas.xml")
UAS_RING = os.path.join(HERE, "sipp", "call_uas_ring.xml")
REGISTER = os.path.join(HERE, "sipp", "uas_register.xml")
GROUP = "700"
CPU_SECONDS = 30


def member_phone(server_port, run_dir, label, account, password, scenario):
    """A sipp phone registered as the account named that runs the scenario
    given for every call to it."""
    register = ["-sf", REGISTER, "-s", account, "-m", "1"]
    if password:
        register += ["-au", account, "-ap", password]
    return sipp_phone(server_port, run_dir, register, scenario, stats=os.path.join(run_dir, "uas-%s.csv" % label))


def measure(label, proc, port, args, run_dir, members):
    if not answers(label, proc, port):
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
        idle = idle_cpu(proc)
        print("%s: idle: %.3f CPU-s per second" % (label, idle))
        figures = {"idle": idle}
        placed = [0]
        step_cpu = [0.0]

        def settled():
            """Both phones' counts once they have stayed the same for 3 s."""
            return settled_value(lambda: (answering.counts(), ringing.counts()))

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

        yield from call_steps(label, counted, lambda: step_cpu[0], idle, args,
                              lambda rate, calls, result: step_passes(rate, calls, result, args.talk), figures,
                              CPU_SECONDS)
        (answered, _), (rung, ring_failed) = settled()
        print("%s: of %d calls placed in all the answering phone took %d; the ringing phone saw %d cancelled, "
              "%d failed" % (label, placed[0], answered, rung, ring_failed))
        return figures
    finally:
        for phone in phones:
            phone.close()


def ours(args):
    members = [("2000", "pw2000", UAS), ("2001", "pw2001", UAS_RING)]
    return ("ours", lambda: program_started(args.build, "pbx-hunt-", "hunt_setup", [CALLER_ADDRESS], args.keep,
                                            args.log),
            lambda proc, port, run_dir: measure("ours", proc, port, args, run_dir, members), calls_failed)


def kamailio(args):
    # Both phones register as the group's number; the INVITE forks to both.
    members = [(GROUP, None, UAS), (GROUP, None, UAS_RING)]
    return peer_server(args, "kamailio", lambda: kamailio_started("kam-hunt-", ["WITH_FORK"]),
                       lambda proc, port, run_dir: measure("kamailio", proc, port, args, run_dir, members))


def main():
    parser = rounds_argument(folder_arguments(call_arguments(200, 10)))
    parser.add_argument("--talk", type=int, default=1000, help="milliseconds the caller holds each answered call")
    args = parser.parse_args()
    if not shutil.which("sipp"):
        print("sipp not installed: no hunt group figures")
        return
    own, peer = side_by_side(ours(args), kamailio(args), args.rounds)
    print("Calls to a hunt group ringing two phones at once, one answering (RTP off); CPU at %d calls/s for %d s, "
          "the median of %d rounds" % (args.rate, CPU_SECONDS, args.rounds))
    print_table((("ours", own), ("kamailio", peer)), call_columns(args.hold))
    print_call_ratios(own, peer, "at most 2.5")
    if own is None or own["cpu_ok"] == 0:
        sys.exit(1)


if __name__ == "__main__":
    main()
