#!/usr/bin/python3
"""System calls and context switches of a running server, per unit of work.

context_switches(pid): voluntary and involuntary context switches of every
thread of the process and its descendants so far (/proc/<pid>/task/*/status); the difference
over a step divided by the units gives switches per unit. thread_switches(pid)
gives them per thread name, switches_between() the difference as a text.
thread_cpu(pid) gives the CPU-seconds (user and system) per thread name,
cpu_between() the difference per unit as a text: which thread a unit of
work costs, beside how often each thread ran for it.

syscall_counter(pid): strace attached (-f -c) to every thread of the
process and its descendants while a step runs; stop() answers {system call: count}. strace
slows the server down, so the CPU figures come from steps run without it.
Absent strace (or a kernel that forbids attaching) the counter answers
None.

Usage alone: bench/syscall_count.py PID SECONDS prints the counts of the
durability calls and getrandom over that time.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The calls that the durable files and the random source cost.
WATCHED = ["fsync", "fdatasync", "syncfs", "sync_file_range", "rename", "renameat", "renameat2", "mkdir",
           "mkdirat", "getrandom", "ioctl", "socket", "bind"]
SYNC_CALLS = ("fsync", "fdatasync", "syncfs", "sync_file_range")


def process_stats():
    """{pid: the fields of /proc/<pid>/stat after the command name} of every
    process now."""
    stats = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                text = f.read()
        except OSError:
            continue
        # The command name may hold spaces: the fields start after its ')'.
        stats[int(name)] = text[text.rindex(")") + 2:].split()
    return stats


def descendants(root, stats):
    """root and every process below it in stats, as a set."""
    wanted, changed = {root}, True
    while changed:
        changed = False
        for pid, fields in stats.items():
            if int(fields[1]) in wanted and pid not in wanted:
                wanted.add(pid)
                changed = True
    return wanted


def tree_pids(root):
    """The process and all its descendants (Kamailio runs as several)."""
    return sorted(descendants(root, process_stats()))


def context_switches(root):
    """Voluntary and involuntary switches of every thread of the tree."""
    return sum(thread_switches(root).values())


def thread_switches(root):
    """{thread name: voluntary and involuntary switches so far} over the
    tree's threads (threads of one name, such as a multi-process server's
    workers, summed)."""
    by_name = {}
    for pid in tree_pids(root):
        for name, count in process_switches(pid):
            by_name[name] = by_name.get(name, 0) + count
    return by_name


def switches_between(before, after, units, digits=1):
    """The text "name n.n, ..." of the switches per unit each thread name
    made between two thread_switches() readings, most first, with digits
    decimals; names under half the last decimal per unit left out."""
    shares = sorted(((after[name] - before.get(name, 0)) / units, name) for name in after)
    return ", ".join("%s %.*f" % (name, digits, share) for share, name in reversed(shares)
                     if share >= 0.5 * 10 ** -digits)


def thread_cpu(root):
    """{thread name: CPU-seconds (user and system) so far} over the tree's
    threads (threads of one name summed), from /proc/<pid>/task/*/stat in
    clock ticks."""
    tick = os.sysconf("SC_CLK_TCK")
    by_name = {}
    for pid in tree_pids(root):
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                    text = f.read()
            except OSError:
                continue
            # The name may hold spaces and brackets: it ends at the last ')'.
            name = text[text.index("(") + 1:text.rindex(")")]
            fields = text[text.rindex(")") + 2:].split()
            by_name[name] = by_name.get(name, 0.0) + (int(fields[11]) + int(fields[12])) / tick
    return by_name


def cpu_between(before, after, units):
    """The text "name n.nnn, ..." of the CPU-milliseconds per unit each
    thread name used between two thread_cpu() readings, most first; names
    under 0.0005 per unit left out."""
    shares = sorted((1000 * (after[name] - before.get(name, 0.0)) / units, name) for name in after)
    return ", ".join("%s %.3f" % (name, share) for share, name in reversed(shares) if share >= 0.0005)


def process_switches(pid):
    """[(thread name, switches)] of each thread of one process."""
    threads = []
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return threads
    for task in tasks:
        name, total = "?", 0
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if line.startswith("Name:"):
                        name = line.split(None, 1)[1].strip() if len(line.split()) > 1 else "?"
                    elif line.startswith("voluntary_ctxt_switches:") or \
                            line.startswith("nonvoluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except OSError:
            continue
        threads.append((name, total))
    return threads


class syscall_counter:
    def __init__(self, pid, calls=None, every_call=False):
        self.proc = None
        self.output = None
        if not shutil.which("strace"):
            return
        handle, self.output = tempfile.mkstemp(prefix="strace-count-")
        os.close(handle)
        command = ["strace", "-f", "-c", "-o", self.output]
        if not every_call:
            command += ["-e", "trace=" + ",".join(calls or WATCHED)]
        for each in tree_pids(pid):
            command += ["-p", str(each)]
        self.proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     universal_newlines=True)
        # strace names each thread it attached to; the first line says the
        # attach worked (or why it did not).
        line = self.proc.stderr.readline()
        if "attached" not in line:
            self.proc.kill()
            self.proc.wait()
            self.proc = None

    def stop(self):
        """{call: count} since the start; None when strace could not attach."""
        if self.proc is None:
            return None
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()
        counts = {}
        with open(self.output) as f:
            for line in f:
                fields = line.split()
                # "% time seconds usecs/call calls [errors] syscall"
                if len(fields) >= 5 and fields[-1] not in ("total", "syscall") and fields[3].isdigit():
                    counts[fields[-1]] = int(fields[3])
        os.unlink(self.output)
        return counts


def syncs(counts):
    return sum(counts.get(name, 0) for name in SYNC_CALLS) if counts is not None else None


def main():
    pid, seconds = int(sys.argv[1]), float(sys.argv[2])
    counter = syscall_counter(pid)
    before = context_switches(pid)
    time.sleep(seconds)
    counts = counter.stop()
    print("context switches: %d" % (context_switches(pid) - before))
    for name in sorted(counts or {}):
        print("%-16s %d" % (name, counts[name]))


if __name__ == "__main__":
    main()
