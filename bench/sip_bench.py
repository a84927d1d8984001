"""The runner the SIP load benchmarks share: the real program started on a
folder its bench setup program prepared, Kamailio started with one of the
configurations in bench/kamailio, sipp scenarios run to their end with
their statistics read back, the CPU and memory of a server's whole process
tree from /proc, the file syncs under strace, the ramp to the highest rate
held, and the comparison table.

Every script keeps its own description, scenarios, steps and figures; what
they share stands here once, so that the servers are started, loaded,
measured and stopped the same way for every comparison. Loopback only;
every step is bounded in time and every server is stopped at the end.
"""
import argparse
import contextlib
import csv
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from syscall_count import descendants, process_stats, syncs, syscall_counter, tree_pids  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
# The caller of the call benchmarks: INVITE-180-200-ACK-BYE from the
# address of a trunk, so no digest per call.
UAC = os.path.join(HERE, "sipp", "call_uac.xml")
CALLER_ADDRESS = "127.0.0.2"
IDLE_SECONDS = 10


def free_udp_port():
    """A UDP port free on every address, with the three above it free too
    (sipp's -mp takes the port given and the one two above it). Drawn
    below both the kernel's ephemeral ports and the servers' RTP ports
    (49152 and up), which a server under test binds by the thousand, so
    the port cannot be taken between this check and sipp's start."""
    while True:
        base = random.randrange(20000, 32760)
        held = []
        try:
            for port in range(base, base + 4):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                held.append(s)
                s.bind(("0.0.0.0", port))
            return base
        except OSError:
            continue
        finally:
            for s in held:
                s.close()


def tree_cpu_split(root):
    """(utime, stime) of the process and all its descendants, in seconds."""
    stats = process_stats()
    user = system = 0
    for pid in descendants(root, stats):
        if pid in stats:
            user += int(stats[pid][11])
            system += int(stats[pid][12])
    return user / TICKS, system / TICKS


def tree_cpu_seconds(root):
    """utime+stime of the process and all its descendants, in seconds."""
    return sum(tree_cpu_split(root))


def tree_memory_kib(root):
    """(Rss, Pss) of the process and all its descendants, in KiB: resident
    memory as each process counts it, and with the pages shared between
    them counted once."""
    rss = pss = 0
    for pid in tree_pids(root):
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def tree_pss_kib(root):
    """Pss of the process and all its descendants, in KiB."""
    return tree_memory_kib(root)[1]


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


def answers(label, proc, port, limit=120.0):
    """wait_for_sip; says so when the server does not answer."""
    if wait_for_sip(port, proc, limit):
        return True
    print("%s did not answer on 127.0.0.1:%d" % (label, port))
    return False


def stop(proc):
    """Ends proc; one started in a process group of its own (a server that
    forks workers) takes its whole group with it, so no worker outlives
    the run."""
    group = getattr(proc, "own_group", False)

    def signal_all(number):
        try:
            if group:
                os.killpg(proc.pid, number)
            elif proc.poll() is None:
                proc.send_signal(number)
        except ProcessLookupError:
            pass

    signal_all(signal.SIGTERM)
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        signal_all(signal.SIGKILL)
        proc.wait()
    if group:
        signal_all(signal.SIGKILL)


def end(proc):
    """Kills a sipp that runs until it is stopped."""
    if proc and proc.poll() is None:
        proc.kill()
        proc.wait()


@contextlib.contextmanager
def running(proc):
    """proc, stopped on leaving."""
    try:
        yield proc
    finally:
        stop(proc)


@contextlib.contextmanager
def scratch(prefix, keep=False):
    """A fresh folder, removed on leaving (named instead when keep)."""
    run_dir = tempfile.mkdtemp(prefix=prefix)
    try:
        yield run_dir
    finally:
        if keep:
            print("kept %s" % run_dir)
        else:
            shutil.rmtree(run_dir, ignore_errors=True)


def prepare(build, setup, run_dir, *words):
    """Runs the bench setup program on run_dir with the words given."""
    subprocess.run([os.path.join(build, "bench", setup), run_dir] + [str(w) for w in words], check=True,
                   stdout=subprocess.DEVNULL)


def start_program(build, run_dir, program="pbx", log=None, prefix=()):
    """The program (build/pbx unless another is named) started on run_dir,
    its output in output.txt there; log: its log level, its own default
    when empty; prefix: words before the command (a valgrind tool)."""
    with open(os.path.join(run_dir, "output.txt"), "w") as out:
        return subprocess.Popen(list(prefix) + [os.path.abspath(os.path.join(build, program)), "--no-daemon", "--dir",
                                                "."] +
                                (["--log", str(log)] if log else []),
                                cwd=run_dir, stdout=out, stderr=subprocess.STDOUT)


def print_log_tail(run_dir):
    """What the program logged last: it tells why requests failed."""
    with open(os.path.join(run_dir, "output.txt"), errors="replace") as f:
        print("".join(f.readlines()[-15:]), end="")


def kamailio_installed():
    if shutil.which("kamailio"):
        return True
    print("kamailio not installed: no reference figures")
    return False


def start_kamailio(run_dir, port, config="kamailio.cfg", memory=2048, defines=(), prefix=()):
    """Kamailio with bench/kamailio/<config> listening on UDP port of
    127.0.0.1, four workers, its files in run_dir; each of defines is given
    to the configuration with -A; prefix: words before the command."""
    command = list(prefix) + ["kamailio", "-f", os.path.join(HERE, "kamailio", config), "-DD", "-E",
               "-n", "4", "-m", str(memory), "-M", "16", "-x", "tlsf", "-Y", run_dir,
               "-P", os.path.join(run_dir, "k.pid"), "-A", "LISTEN=udp:127.0.0.1:%d" % port]
    for define in defines:
        command += ["-A", define]
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    proc.own_group = True
    return proc


def last_stats(path):
    """The last line of a sipp statistics file as a dict, None when there
    is none yet."""
    rows = list(csv.DictReader(open(path), delimiter=";")) if os.path.exists(path) else []
    return rows[-1] if rows else None


# What sipp said of the failed calls of the last run_scenario, and the
# machine's load over the last minute when it ended.
last_run = {"failures": "", "load": 0.0}


def failure_kinds(path, shown=4):
    """The kinds of sipp's error lines in path (-trace_err), the most
    frequent first, as "count what" joined by "; ": an unexpected message
    (what came, in which step of the scenario), a time-out, a
    retransmission limit. A call that sipp aborted also logs each later
    message of it as a "dead call" line, and a message of a call that
    already ended as a "discarding" one; those fail no call and are left
    out."""
    try:
        with open(path, errors="replace") as f:
            text = f.read()
    except OSError:
        return ""
    kinds = {}
    # An entry starts with its date, time and epoch time; the message it
    # quotes may run over many lines, and the next entry follows on the
    # line where the quote ends.
    stamps = list(re.finditer(r"\d{4}-\d\d-\d\d\t[\d:.]+\t[\d.]+: ", text))
    for n, stamp in enumerate(stamps):
        what = text[stamp.end():stamps[n + 1].start() if n + 1 < len(stamps) else len(text)]
        what = what.split("\n")[0]
        if what.startswith("Dead call") or what.startswith("Discarding message"):
            continue
        unexpected = re.search(r"unexpected message for Call-Id '[^']*': (.*?), received '(SIP/2.0 \d+[^']*|\S+)", what)
        if unexpected:
            kind = "%s %s" % (unexpected.group(2).replace("SIP/2.0 ", ""), unexpected.group(1))
        elif re.search(r"timeout on message .*?:(\d+)", what):
            kind = "receive timeout (index %s)" % re.search(r"timeout on message .*?:(\d+)", what).group(1)
        elif "timeout" in what or "timed out" in what:
            kind = re.sub(r"Call-Id: \S+, ", "", what).split(":")[0]
        elif "retransmission" in what.lower():
            kind = "too many retransmissions"
        else:
            kind = re.sub(r"'[^']*'", "''", what)[:80]
        kinds[kind] = kinds.get(kind, 0) + 1
    ordered = sorted(kinds.items(), key=lambda item: -item[1])
    return "; ".join("%d %s" % (n, kind) for kind, n in ordered[:shown]) + \
        ("; ..." if len(ordered) > shown else "")


def run_scenario(command, run_dir, stats, calls):
    """Runs the sipp command to its end with its statistics in stats;
    answers (successful, failed, seconds), every call failed when it wrote
    no statistics. sipp's error lines go to a file beside stats, and
    last_run says what they tell of the failed calls."""
    errors = os.path.splitext(stats)[0] + "_errors.log"
    for path in (stats, errors):
        if os.path.exists(path):
            os.unlink(path)
    started = time.time()
    subprocess.run(command + ["-trace_stat", "-stf", stats, "-trace_err", "-error_file", errors], cwd=run_dir,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.time() - started
    last_run["load"] = os.getloadavg()[0]
    last = last_stats(stats)
    failed = calls if last is None else int(last["FailedCall(C)"])
    last_run["failures"] = failure_kinds(errors) if failed else ""
    if last is None:
        return 0, calls, seconds
    return int(last["SuccessfulCall(C)"]), failed, seconds


def failure_text():
    """", failed calls: ..." after a step's line when sipp told why calls
    of the last run failed, then the machine's load."""
    return (", failed calls: " + last_run["failures"] if last_run["failures"] else "") + \
        "; load %.1f" % last_run["load"]


def caller_command(server_port, number, rate, calls, hold_ms, scenario=UAC):
    """The sipp caller (UAC from CALLER_ADDRESS, or the scenario given)
    calling number at rate, calls in all, each held hold_ms after the
    answer."""
    return ["sipp", "127.0.0.1:%d" % server_port, "-sf", scenario, "-s", number, "-t", "u1", "-i", CALLER_ADDRESS,
            "-p", str(free_udp_port()), "-mp", str(free_udp_port()), "-r", str(rate), "-m", str(calls),
            "-d", str(hold_ms), "-recv_timeout", "10000", "-timeout", "900s", "-nostdin", "-aa"]


def run_calls(server_port, number, rate, calls, run_dir, hold_ms=0, limit=0, log=None, scenario=UAC):
    """Runs the caller to its end; answers (successful, failed, seconds)."""
    command = caller_command(server_port, number, rate, calls, hold_ms, scenario)
    if limit:
        command += ["-l", str(limit)]
    if log:
        command += ["-trace_logs", "-log_file", log]
    return run_scenario(command, run_dir, os.path.join(run_dir, "uac_stats.csv"), calls)


def step_passes(rate, calls, result, hold_ms=0):
    """No failed call, every call done, and the calls not spread over more
    than 10 % longer than offered (plus a few seconds for sipp's start and
    the last calls' end, and their hold)."""
    ok, failed, seconds = result
    return failed == 0 and ok == calls and seconds <= calls / rate * 1.1 + 5 + hold_ms / 1000.0


class sipp_phone:
    """A sipp phone on a port of 127.0.0.1 of its own (or the one given):
    register (the words naming a scenario and its users) is run once from
    that port; once it passed, scenario answers there every call to the
    phone, with answer's further words, its statistics in stats; its media
    port is media_port."""

    def __init__(self, server_port, run_dir, register, scenario, answer=(), stats=None, port=None, timeout="120s"):
        self.port = port or free_udp_port()
        self.media_port = free_udp_port()
        self.proc = None
        # A phone whose registration failed answers nothing.
        self.stats = None
        command = ["sipp", "127.0.0.1:%d" % server_port] + list(register) + [
            "-t", "u1", "-i", "127.0.0.1", "-p", str(self.port), "-mp", str(free_udp_port()),
            "-recv_timeout", "30000", "-timeout", timeout, "-nostdin", "-aa"]
        self.registered = subprocess.run(command, cwd=run_dir, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL).returncode == 0
        if self.registered:
            # Answers from the port it registered: every binding names it.
            command = ["sipp", "-sf", scenario] + list(answer) + [
                "-t", "u1", "-i", "127.0.0.1", "-p", str(self.port), "-mp", str(self.media_port), "-nostdin", "-aa"]
            if stats:
                self.stats = stats
                command += ["-trace_stat", "-stf", stats, "-fd", "1"]
            self.proc = subprocess.Popen(command, cwd=run_dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        end(self.proc)

    def counts(self):
        """(done, failed) calls as the phone's last statistics line (once a
        second) counts them."""
        if self.stats is None:
            return 0, 0
        try:
            last = last_stats(self.stats)
        except OSError:
            return 0, 0
        return (int(last["SuccessfulCall(C)"]), int(last["FailedCall(C)"])) if last else (0, 0)


def settled(read):
    """read()'s value once it has stayed the same for 3 s (the phones write
    their statistics once a second, and a call counts once its last
    messages are past); the last one after 30 s."""
    last, since, end_at = None, time.time(), time.time() + 30
    while time.time() < end_at:
        now = read()
        if now != last:
            last, since = now, time.time()
        elif time.time() - since >= 3:
            break
        time.sleep(0.5)
    return last


def idle_cpu(proc, seconds=IDLE_SECONDS):
    """CPU-seconds per second the server's tree spends with no load at all
    (timers, polling)."""
    before = tree_cpu_seconds(proc.pid)
    time.sleep(seconds)
    return (tree_cpu_seconds(proc.pid) - before) / seconds


def warm_up(label, run, rate, seconds):
    """run(rate, calls) for seconds, said."""
    warm = run(rate, rate * seconds)
    print("%s: warm-up %d calls done, %d failed" % (label, warm[0], warm[1]))
    return warm


def cpu_figures(cpu, idle, seconds, ok):
    """CPU-seconds per 1000 calls, and the same without the idle share."""
    net = max(cpu - idle * seconds, 0.0)
    return {"cpu_per_1000": cpu * 1000.0 / ok if ok else 0.0, "net_per_1000": net * 1000.0 / ok if ok else 0.0}


def cpu_line(label, rate, result, cpu, figures):
    """The line that gives the CPU step's figures."""
    ok, failed, seconds = result
    return ("%s: %d calls/s offered: %d done, %d failed in %.1f s; CPU %.2f s = %.3f CPU-s per 1000 calls "
            "(%.3f without the idle share)" % (label, rate, ok, failed, seconds, cpu, figures["cpu_per_1000"],
                                               figures["net_per_1000"]))


def syncs_per(label, proc, run, unit):
    """File syncs of the server's tree per unit in run() (answering
    (units done, ...)) under strace, said; None when strace could not
    attach or nothing was done. A step of its own: strace slows the server
    down too much for the CPU figure."""
    counter = syscall_counter(proc.pid)
    traced = run()
    counts = counter.stop()
    if counts is None or not traced[0]:
        return None
    per = syncs(counts) / traced[0]
    print("%s: %d %ss under strace: %.2f file syncs per %s" % (label, traced[0], unit, per, unit))
    return per


def ramp_and_hold(label, run, passes, args):
    """The highest rate held: args.rate doubled every args.step seconds up
    to args.max_rate until a step fails; then the last passing rate for
    args.hold seconds (three quarters of it, then half, when it fails).
    run(rate, calls) answers (successful, failed, seconds); passes(rate,
    calls, result) judges a step. 0 when none held."""
    passing = 0
    step = args.rate
    while step <= args.max_rate:
        calls = step * args.step
        result = run(step, calls)
        good = passes(step, calls, result)
        print("%s: ramp %d calls/s for %d s: %d done, %d failed, %.0f calls/s%s%s"
              % (label, step, args.step, result[0], result[1], result[0] / result[2] if result[2] else 0,
                 "" if good else " (fails)", failure_text()))
        if not good:
            break
        passing = step
        step *= 2

    tries = [passing, passing * 3 // 4, passing // 2] if passing else [args.rate // 2]
    for hold_rate in tries:
        if hold_rate <= 0:
            continue
        calls = hold_rate * args.hold
        result = run(hold_rate, calls)
        good = passes(hold_rate, calls, result)
        print("%s: hold %d calls/s for %d s: %d done, %d failed%s%s"
              % (label, hold_rate, args.hold, result[0], result[1], "" if good else " (fails)", failure_text()))
        if good:
            return hold_rate
    return 0


def ratio(ours, peer):
    return ours / peer if peer else 0.0


def print_table(servers, columns):
    """One line of headers, then one line per server that has figures:
    servers are (label, figures or None); columns (header, width, format,
    key), a figure of None printed as "-"."""
    print("%10s" % "" + "".join(" %*s" % (width, header) for header, width, _, _ in columns))
    for label, figures in servers:
        if figures:
            print("%10s" % label + "".join(" %*s" % (width, "-" if figures[key] is None else form % figures[key])
                                           for _, width, form, key in columns))


def call_columns(hold):
    """The columns every call comparison prints first."""
    return [("held %d s (calls/s)" % hold, 22, "%d", "held_rate"), ("CPU-s per 1000", 16, "%.3f", "cpu_per_1000"),
            ("without idle", 16, "%.3f", "net_per_1000"), ("idle CPU/s", 12, "%.3f", "idle")]


def call_arguments(max_rate, warm_up):
    """A parser of BUILD_DIR and the words of the call steps: --rate,
    --max-rate, --warm-up, --step, --hold and --no-kamailio."""
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--rate", type=int, default=25, help="calls/s of the warm-up and CPU steps; first ramp step")
    parser.add_argument("--max-rate", type=int, default=max_rate, help="highest ramp step")
    parser.add_argument("--warm-up", type=int, default=warm_up, help="seconds of warm-up")
    parser.add_argument("--step", type=int, default=10, help="seconds of each ramp step")
    parser.add_argument("--hold", type=int, default=60, help="seconds the found rate is held")
    parser.add_argument("--no-kamailio", action="store_true")
    return parser


def folder_arguments(parser, what="the program's folder"):
    """Adds --keep and --log (the program's log level) to parser."""
    parser.add_argument("--keep", action="store_true", help="keep %s" % what)
    parser.add_argument("--log", type=int, default=0, help="the program's log level (its own default when 0)")
    return parser


def calls_failed(figures):
    """True when the CPU step of a call comparison had no call done or
    any failed."""
    return figures is None or figures["cpu_ok"] == 0 or figures["cpu_failed"]


@contextlib.contextmanager
def program_started(build, prefix, setup, words, keep=False, log=None, program="pbx", tool=None):
    """(proc, port, run_dir) of the program started on a fresh folder that
    setup prepared (its SIP port, then words); tool(run_dir) gives the
    words that start it under a valgrind tool, when given."""
    with scratch(prefix, keep) as run_dir:
        port = free_udp_port()
        prepare(build, setup, run_dir, port, *words)
        with running(start_program(build, run_dir, program, log, tool(run_dir) if tool else ())) as proc:
            yield proc, port, run_dir


@contextlib.contextmanager
def kamailio_started(prefix, defines=(), tool=None):
    """(proc, port, run_dir) of Kamailio with kamailio.cfg started on a
    fresh folder; tool as for program_started."""
    with scratch(prefix) as run_dir:
        port = free_udp_port()
        with running(start_kamailio(run_dir, port, defines=defines, prefix=tool(run_dir) if tool else ())) as proc:
            yield proc, port, run_dir


def with_program(build, prefix, setup, words, measure, failed, keep=False, log=None, program="pbx"):
    """measure(proc, port, run_dir) of the program started on a fresh
    folder that setup prepared (its SIP port, then words); what it logged
    last is printed when failed(figures)."""
    with program_started(build, prefix, setup, words, keep, log, program) as (proc, port, run_dir):
        figures = measure(proc, port, run_dir)
        if failed(figures):
            print_log_tail(run_dir)
        return figures


def side_by_side(own, peer, rounds, key="cpu_per_1000"):
    """The figures of own and peer (None for one whose set-up failed, or
    for a peer of None), their CPU steps taken in turn, rounds times, with
    both started: the machine's speed drifts over minutes (other guests,
    its own load), and steps taken close together see the same machine
    where steps taken one server after the other can see two. The first
    round runs own first, the next peer first, and so on.

    own and peer are (label, started, measure, failed): started() a context
    manager answering (proc, port, run_dir); measure(proc, port, run_dir)
    a generator that sets up and warms up, yields the function that runs
    one CPU step and answers its figures (with key), is sent the median
    step's figures (with "rounds", every step's key in order) and goes on
    to its later steps, returning its figures (None when its set-up
    failed). What a server logged last is printed when failed(figures)."""
    servers = [own] + ([peer] if peer else [])
    results = [None] * len(servers)
    with contextlib.ExitStack() as stack:
        live = []
        for index, (label, started, measure, failed) in enumerate(servers):
            proc, port, run_dir = stack.enter_context(started())
            steps = measure(proc, port, run_dir)
            # Its phones go before its server stops.
            stack.callback(steps.close)
            try:
                live.append((index, label, steps, next(steps), [], run_dir, failed))
            except StopIteration as done:
                results[index] = done.value
                if failed(done.value):
                    print_log_tail(run_dir)
        for n in range(rounds):
            for _, label, _, step, taken, _, _ in (live if n % 2 == 0 else live[::-1]):
                taken.append(step())
                print("%s: round %d of %d: %.3f %s" % (label, n + 1, rounds, taken[-1][key], key))
        for index, label, steps, _, taken, run_dir, failed in live:
            median = dict(sorted(taken, key=lambda figures: figures[key])[len(taken) // 2])
            median["rounds"] = [figures[key] for figures in taken]
            try:
                steps.send(median)
                raise RuntimeError("%s: the measure yielded a second CPU step" % label)
            except StopIteration as done:
                results[index] = done.value
            if failed(results[index]):
                print_log_tail(run_dir)
    return results + [None] * (2 - len(results))


def peer_server(args, label, started, measure, failed=lambda figures: False):
    """Kamailio as side_by_side's peer, or None (--no-kamailio, or it is not
    installed)."""
    if args.no_kamailio or not kamailio_installed():
        return None
    return (label, started, measure, failed)


def rounds_argument(parser):
    """Adds --rounds (CPU steps of each server, taken in turn)."""
    parser.add_argument("--rounds", type=int, default=3, help="CPU steps of each server, taken in turn")
    return parser


def cpu_ratio(own, peer, key="cpu_per_1000"):
    """ours / peer for key, and the text that follows it: with CPU steps
    taken in rounds, the median of the ratios of steps of the same round,
    then each round's."""
    ratios = [o / p for o, p in zip(own.get("rounds", []), peer.get("rounds", [])) if p > 0]
    if not ratios:
        return ratio(own[key], peer[key]), ""
    return (sorted(ratios)[len(ratios) // 2],
            " (median of %d rounds: %s)" % (len(ratios), " ".join("%.2f" % r for r in ratios)))


def print_call_ratios(own, peer, aim=""):
    """The ratio line of a call comparison: CPU per call (the median of the
    rounds' ratios when both ran in rounds, each round's given), the same
    without the idle shares of the median rounds (then aim, when given),
    held rate."""
    if own and peer and peer["cpu_per_1000"] > 0:
        cpu, rounds = cpu_ratio(own, peer)
        print("ratio ours / kamailio: CPU per call %.2f%s, without the idle shares %.2f%s; held rate %.2f"
              % (cpu, rounds, ratio(own["net_per_1000"], peer["net_per_1000"]),
                 " (aim: " + aim + ")" if aim else "", ratio(own["held_rate"], peer["held_rate"])))


def call_steps(label, run, last_cpu, idle, args, passes, figures, cpu_seconds):
    """The steps of a call comparison after the idle one, into figures, as a
    side_by_side measure takes them (yield from): warm-up, then the CPU
    step yielded (args.rate for cpu_seconds; last_cpu() gives the
    CPU-seconds of the last run), then ramp_and_hold."""
    rate = args.rate
    warm_up(label, run, rate, args.warm_up)

    def cpu_step():
        ok, failed, seconds = result = run(rate, rate * cpu_seconds)
        cpu = last_cpu()
        step = cpu_figures(cpu, idle, seconds, ok)
        step.update({"cpu_ok": ok, "cpu_failed": failed})
        print(cpu_line(label, rate, result, cpu, step))
        return step

    figures.update((yield cpu_step))
    figures["held_rate"] = ramp_and_hold(label, run, passes, args)
