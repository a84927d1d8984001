#!/usr/bin/python3
"""Memory over time: the whole program under a steady call and registration
load for an hour, its resident set printed minute by minute.

The folder is call_setup's (domain 127.0.0.1, accounts 1000..1999, a trunk
whose address is the caller's). A sipp phone registers as 1000 and answers
every call (bench/sipp/call_uas.xml); a sipp caller from the trunk's address
calls 1000 at --call-rate calls a second, each held --hold seconds
(bench/sipp/call_uac.xml, no media); beside it sipp registers the users
1001..1999 with digest (bench/sipp/reg_auth.xml) at --reg-rate a second,
round after round, so that every binding is renewed and replaced over and
over. Each minute prints the program's VmRSS, the calls and registrations
done and failed so far; the end prints the growth after the warm-up
(--warm-up minutes) in MiB a minute. A server that keeps only its tables
stays flat once its bindings and the record files of the first calls are
made: what still grows is memory held beyond the data.

The program is stopped in order at the end (SIGTERM); the build of
`make build SAN=1` then prints LeakSanitizer's report of memory nothing
reaches any more into output.txt, of which the last lines are shown
(--keep keeps the folder). The program is then started again on the same
folder: its resident set there, once settled, is what the tables take, and
the difference to the last minute's is what the running program held beyond
them (calls and transactions in progress, the bounded caches: the contents
of the record files read or written lately, 2 MiB per large table, and the
pool's free blocks).

Usage: bench/soak_memory.py BUILD_DIR [--minutes N] [--call-rate N]
[--reg-rate N] [--hold SECONDS] [--warm-up MINUTES] [--keep]. Loopback only;
no reference peer: the figure is the program's own growth. `make bench`
does not run it (an hour); run it by hand on the build to measure.
"""
import argparse
import base64
import json
import os
import re
import urllib.request
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sip_bench import (CALLER_ADDRESS, UAC, answers, end, free_udp_port, last_stats, prepare, running,  # noqa: E402
                       scratch, sipp_phone, start_program, stop)

UAS = os.path.join(HERE, "sipp", "call_uas.xml")
REGISTER_ONCE = os.path.join(HERE, "sipp", "uas_register.xml")
REG_AUTH = os.path.join(HERE, "sipp", "reg_auth.xml")
USERS = os.path.join(HERE, "sipp", "users.csv")
CALLEE = "1000"
LAST_ACCOUNT = 1999


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def open_http(run_dir):
    """Opens the HTTP port on loopback in the folder's settings (call_setup
    closes it) so that the memory report can be read; answers its port."""
    port = free_udp_port()
    path = os.path.join(run_dir, "pbx.xml")
    with open(path) as f:
        text = f.read()
    text = text.replace("<ip_http_port></ip_http_port>", "<ip_http_port>127.0.0.1:%d</ip_http_port>" % port)
    with open(path, "w") as f:
        f.write(text)
    return port


def memory_report(http_port):
    """The program's memory report (rest/system/stats?type=memory) as a
    dict of its numeric members, flattened ("a.b"); {} when unanswered. The
    empty administrator password logs in from loopback."""
    request = urllib.request.Request("http://127.0.0.1:%d/rest/system/stats?type=memory" % http_port)
    request.add_header("Authorization", "Basic " + base64.b64encode(b"admin:").decode())
    try:
        with urllib.request.urlopen(request, timeout=30) as answer:
            report = json.loads(answer.read().decode("utf-8", "replace"))
    except (OSError, ValueError):
        return {}
    flat = {}

    def walk(prefix, value):
        if isinstance(value, dict):
            for key, inner in value.items():
                walk(prefix + "." + key if prefix else key, inner)
        elif isinstance(value, (int, float)) and not isinstance(value, bool):
            flat[prefix] = value
        elif isinstance(value, str) and re.fullmatch(r"-?\d+", value):
            flat[prefix] = int(value)

    walk("", report)
    return flat


def print_report_growth(first, last, shown=25):
    """The members of the memory report that grew most between two
    readings."""
    grown = sorted(((last[k] - first.get(k, 0), k) for k in last), reverse=True)
    print("memory report members that grew most:")
    for delta, key in grown[:shown]:
        if delta <= 0:
            break
        print("  %-60s %12s -> %-12s (%+d)" % (key, first.get(key, 0), last[key], delta))


def counts(stats):
    """(done, failed) of a sipp statistics file, (0, 0) before its first line."""
    try:
        last = last_stats(stats)
    except OSError:
        last = None
    return (int(last["SuccessfulCall(C)"]), int(last["FailedCall(C)"])) if last else (0, 0)


def users_without_callee(run_dir):
    """users.csv without the callee's line, whose binding must stay the
    callee phone's own."""
    path = os.path.join(run_dir, "soak_users.csv")
    with open(USERS) as source, open(path, "w") as out:
        for line in source:
            if not line.startswith(CALLEE + ";"):
                out.write(line)
    return path


def load(command, run_dir, name):
    stats = os.path.join(run_dir, name + "_stats.csv")
    proc = subprocess.Popen(command + ["-trace_stat", "-stf", stats, "-fd", "5"], cwd=run_dir,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return proc, stats


def restart_rss_kib(build, run_dir, port):
    """VmRSS of the program started again on the soak's folder, once it
    answers and its resident set has stayed the same for 10 s: what the
    tables themselves take. 0 when it did not come up."""
    os.rename(os.path.join(run_dir, "output.txt"), os.path.join(run_dir, "output_soak.txt"))
    with running(start_program(build, run_dir)) as proc:
        if not answers("pbx restarted", proc, port):
            return 0
        last, since, deadline = rss_kib(proc.pid), time.time(), time.time() + 120
        while time.time() < deadline and time.time() - since < 10:
            time.sleep(1)
            now = rss_kib(proc.pid)
            if abs(now - last) > 256:
                last, since = now, time.time()
        return rss_kib(proc.pid)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--minutes", type=int, default=60)
    parser.add_argument("--call-rate", type=float, default=5)
    parser.add_argument("--reg-rate", type=float, default=10)
    parser.add_argument("--hold", type=int, default=10, help="seconds each call is held")
    parser.add_argument("--warm-up", type=int, default=5, help="minutes before the growth is counted")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--report", action="store_true",
                        help="also read the program's memory report each minute (opens its HTTP port on loopback) "
                             "and print the members that grew most after the warm-up")
    args = parser.parse_args()
    minutes = max(1, args.minutes)
    with scratch("soak-", args.keep) as run_dir:
        port = free_udp_port()
        prepare(args.build, "call_setup", run_dir, port, CALLER_ADDRESS, "127.0.0.1", LAST_ACCOUNT)
        http_port = open_http(run_dir) if args.report else 0
        reports = {}
        with running(start_program(args.build, run_dir)) as proc:
            if not answers("pbx", proc, port):
                return 1
            register = ["-sf", REGISTER_ONCE, "-s", CALLEE, "-au", CALLEE, "-ap", "pw" + CALLEE, "-m", "1"]
            phone = sipp_phone(port, run_dir, register, UAS, ["-s", CALLEE], timeout="%ds" % (minutes * 60 + 600))
            if not phone.registered:
                print("the callee did not register")
                return 1
            total = int(minutes * 60 * args.call_rate) + 1
            caller = ["sipp", "127.0.0.1:%d" % port, "-sf", UAC, "-s", CALLEE, "-t", "u1", "-i", CALLER_ADDRESS,
                      "-p", str(free_udp_port()), "-mp", str(free_udp_port()), "-r", str(args.call_rate),
                      "-m", str(total), "-d", str(args.hold * 1000), "-recv_timeout", "30000",
                      "-timeout", "%ds" % (minutes * 60 + 300), "-nostdin", "-aa"]
            registrar = ["sipp", "127.0.0.1:%d" % port, "-sf", REG_AUTH, "-inf", users_without_callee(run_dir),
                         "-t", "u1", "-i", "127.0.0.1", "-p", str(free_udp_port()), "-r", str(args.reg_rate),
                         "-m", str(int(minutes * 60 * args.reg_rate) + 1), "-recv_timeout", "30000",
                         "-timeout", "%ds" % (minutes * 60 + 300), "-nostdin"]
            calls, call_stats = load(caller, run_dir, "calls")
            regs, reg_stats = load(registrar, run_dir, "registrations")
            samples = [(0, rss_kib(proc.pid))]
            print("minute  RSS MiB  calls done/failed  registrations done/failed  load")
            print("%6d %8.1f" % (0, samples[0][1] / 1024.0))
            started = time.time()
            try:
                for minute in range(1, minutes + 1):
                    while time.time() < started + minute * 60:
                        if proc.poll() is not None:
                            print("the program ended (exit %s)" % proc.returncode)
                            return 1
                        time.sleep(1)
                    rss = rss_kib(proc.pid)
                    samples.append((minute, rss))
                    if http_port:
                        reports[minute] = memory_report(http_port)
                    c_ok, c_failed = counts(call_stats)
                    r_ok, r_failed = counts(reg_stats)
                    print("%6d %8.1f %10d/%-6d %14d/%-6d %6.1f" % (minute, rss / 1024.0, c_ok, c_failed, r_ok,
                                                                   r_failed, os.getloadavg()[0]), flush=True)
            finally:
                end(calls)
                end(regs)
                phone.close()
            warm = [s for s in samples if s[0] >= args.warm_up]
            if len(warm) >= 2:
                growth = (warm[-1][1] - warm[0][1]) / 1024.0 / (warm[-1][0] - warm[0][0])
                print("RSS after the warm-up: %.1f MiB at minute %d, %.1f MiB at minute %d: %+.3f MiB a minute" %
                      (warm[0][1] / 1024.0, warm[0][0], warm[-1][1] / 1024.0, warm[-1][0], growth))
            if http_port and args.warm_up in reports and minutes in reports:
                print_report_growth(reports[args.warm_up], reports[minutes])
            picks = [s for s in samples if s[0] in (5, 20, 40, 60)]
            if picks:
                print("RSS at minutes " + ", ".join("%d: %.1f MiB" % (m, k / 1024.0) for m, k in picks))
            stop(proc)
            with open(os.path.join(run_dir, "output.txt"), errors="replace") as f:
                lines = f.readlines()
            restarted = restart_rss_kib(args.build, run_dir, port)
            if restarted:
                print("the same tables after a restart: %.1f MiB; held beyond them at the end: %.1f MiB" %
                      (restarted / 1024.0, (samples[-1][1] - restarted) / 1024.0))
            leaks = [i for i, line in enumerate(lines) if "LeakSanitizer" in line]
            if leaks:
                print("".join(lines[leaks[0]:leaks[0] + 200]), end="")
                summary = [line for line in lines if line.startswith("SUMMARY: AddressSanitizer")]
                print("".join(summary), end="")
            else:
                print("".join(lines[-3:]), end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
