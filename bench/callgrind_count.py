"""Instructions per unit of work of a started server, counted by callgrind.

CPU-seconds on a shared machine drift with the other guests' load; the
instruction count of the same work does not. A server is started under
valgrind's callgrind (every process it forks is followed and counted on
its own), warmed up, its counters are zeroed, the work is run, and the
counters of every process of its tree are dumped and added up. The same is
done for the peer, so the two counts stand beside the CPU figures.

Every process of the tree is counted, Kamailio's forked workers too: valgrind
follows a fork whatever --trace-children says, but it answers
callgrind_control (through vgdb) in a forked child only when it traces
children; without it only the first process of the tree would be zeroed and
dumped. Each process writes its own file (%p in the file name).

The counts are taken through callgrind_control, by process id only: other
programs under callgrind on the same machine are never touched.
"""
import glob
import os
import shutil
import subprocess
import time

from syscall_count import tree_pids


def callgrind_installed():
    if shutil.which("valgrind") and shutil.which("callgrind_control"):
        return True
    print("valgrind not installed: no instruction counts")
    return False


def callgrind_prefix(out_dir):
    """The words before a server's command that run it under callgrind, its
    counts written into out_dir (one file per process and dump)."""
    return ["valgrind", "--tool=callgrind", "--trace-children=yes", "--child-silent-after-fork=yes",
            "--callgrind-out-file=" + os.path.join(out_dir, "callgrind.out.%p"), "--dump-instr=no",
            "--collect-jumps=no", "--separate-threads=no"]


def _control(option, pids):
    for pid in pids:
        subprocess.run(["callgrind_control", option, str(pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)


def _valgrind_pids(root):
    """The processes of the tree that run under valgrind (every one: a
    forked worker stays under it)."""
    return sorted(tree_pids(root))


def zero_counts(root):
    """Zeroes the counters of every process of root's tree."""
    _control("-z", _valgrind_pids(root))


def _totals(path):
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    return 0


def dumped_instructions(root, out_dir, keep=None):
    """Dumps the counters of every process of root's tree and answers the
    instructions executed since they were zeroed, all processes together;
    the dumps are copied into the folder keep when given (for
    callgrind_annotate)."""
    before = set(glob.glob(os.path.join(out_dir, "callgrind.out.*")))
    pids = _valgrind_pids(root)
    _control("-d", pids)
    # Each process writes its dump when it next runs its scheduler: wait
    # until one file per process has appeared, within a generous limit.
    until = time.time() + 120
    while time.time() < until:
        new = set(glob.glob(os.path.join(out_dir, "callgrind.out.*"))) - before
        if len(new) >= len(pids):
            break
        time.sleep(0.5)
    time.sleep(1)
    new = set(glob.glob(os.path.join(out_dir, "callgrind.out.*"))) - before
    if keep:
        os.makedirs(keep, exist_ok=True)
        for path in new:
            shutil.copy(path, keep)
    return sum(_totals(path) for path in new)
