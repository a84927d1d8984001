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
     server's whole process tree from /proc), the same work for both. With
     both servers started, their CPU steps are taken in turn, --rounds
     times (3 by default), so that a drift of the machine's speed weighs
     on both alike; the figures are the median step's, the ratio the
     median of the rounds' ratios;
  3. ramp: --rate doubled every --step seconds up to --max-rate, until a
     step fails (no failed call, every call done, 90 % of the offered rate);
  4. hold: the last passing rate for --hold seconds with no failed call (a
     lower rate is tried when it fails).

Usage: bench/acd_compare.py BUILD_DIR [--rate N] [--max-rate N] [--agents N]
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
                       program_started, rounds_argument, settled, side_by_side, sipp_phone, step_passes,
                       tree_cpu_seconds)
from sip_bench import run_calls as run_calls_to  # noqa: E402

UAS = os.path.join(HERE, "sipp", "call_uas.xml")
REGISTER = os.path.join(HERE, "sipp", "uas_register.xml")
REGISTER_MANY = os.path.join(HERE, "sipp", "reg_auth.xml")
QUEUE = "700"
FIRST_AGENT = 2000
CPU_SECONDS = 30


def agent_phone(server_port, run_dir, label, accounts, port=None):
    """A sipp phone that registered the accounts named and answers every
    call to any of them."""
    if accounts is None:
        # At the proxy: one registration as the queue's number.
        register = ["-sf", REGISTER, "-s", QUEUE, "-m", "1"]
    else:
        users = os.path.join(run_dir, "agents-%s.csv" % label)
        with open(users, "w") as f:
            f.write("SEQUENTIAL\n")
            for number in accounts:
                f.write("%d;pw%d;[authentication username=%d password=pw%d]\n" % (number, number, number, number))
        register = ["-sf", REGISTER_MANY, "-inf", users, "-m", str(len(accounts)), "-r", "200", "-l", "50"]
    register += ["-trace_stat", "-stf", os.path.join(run_dir, "reg-%s.csv" % label)]
    return sipp_phone(server_port, run_dir, register, UAS, stats=os.path.join(run_dir, "uas-%s.csv" % label),
                      port=port)


def run_calls(server_port, rate, calls, run_dir, hold_ms):
    """Runs the caller; answers (successful, failed, seconds)."""
    return run_calls_to(server_port, QUEUE, rate, calls, run_dir, hold_ms)


def measure(label, proc, port, args, run_dir, agent_lists):
    if not answers(label, proc, port):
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
        idle = idle_cpu(proc)
        print("%s: idle: %.3f CPU-s per second" % (label, idle))
        figures = {"idle": idle}
        placed = [0]
        step_cpu = [0.0]

        def answered_now():
            """The calls the phones answered and saw ended, once their
            count has settled."""
            return settled(lambda: sum(phone.counts()[0] for phone in phones))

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

        yield from call_steps(label, counted, lambda: step_cpu[0], idle, args,
                              lambda rate, calls, result: step_passes(rate, calls, result, args.talk), figures,
                              CPU_SECONDS)
        answered = answered_now()
        print("%s: the agent phones answered %d calls of the %d placed in all" % (label, answered, placed[0]))
        figures["answered"], figures["placed"] = answered, placed[0]
        return figures
    finally:
        for phone in phones:
            phone.close()


def ours(args):
    half = args.agents // 2
    agents = list(range(FIRST_AGENT, FIRST_AGENT + args.agents))
    return ("ours", lambda: program_started(args.build, "pbx-acd-", "acd_setup", [CALLER_ADDRESS, args.agents],
                                            args.keep, args.log),
            lambda proc, port, run_dir: measure("ours", proc, port, args, run_dir, [agents[:half], agents[half:]]),
            calls_failed)


def kamailio(args):
    return peer_server(args, "kamailio", lambda: kamailio_started("kam-acd-"),
                       lambda proc, port, run_dir: measure("kamailio", proc, port, args, run_dir, [None]))


def main():
    parser = rounds_argument(folder_arguments(call_arguments(200, 10)))
    parser.add_argument("--agents", type=int, default=600, help="agent accounts, half on each agent phone")
    parser.add_argument("--talk", type=int, default=1000, help="milliseconds the caller holds each answered call")
    args = parser.parse_args()
    if not shutil.which("sipp"):
        print("sipp not installed: no queue figures")
        return
    own, peer = side_by_side(ours(args), kamailio(args), args.rounds)
    print("Calls into a queue of %d agents on two answering phones (RTP off); CPU at %d calls/s for %d s, "
          "the median of %d rounds" % (args.agents, args.rate, CPU_SECONDS, args.rounds))
    print_table((("ours", own), ("kamailio", peer)), call_columns(args.hold))
    print_call_ratios(own, peer, "at most 3")
    if own is None or own["cpu_ok"] == 0:
        sys.exit(1)


if __name__ == "__main__":
    main()
