#!/usr/bin/python3
"""Directory searches and TFTP downloads beside slapd and tftpd-hpa.

Ours: directory_setup prepares the program's folder (domain "dir.test" with
--entries extensions, four in ten with a first name beginning with "J", and
a 1 MiB file in "tftp/"). python3-ldap3 binds as extension 1000 and runs
--searches subtree searches "(cn=J*)" for cn and telephoneNumber; then
tftp-hpa fetches the file --downloads times.
slapd (back-mdb, loaded by slapadd with the same names and numbers) gets
the same searches bound as its root DN; in.tftpd (tftpd-hpa) serves the same
file for the same downloads.
CPU is utime+stime of each server's process tree from /proc (children
sampled every 20 ms) over its searches and over its downloads; tftpd-hpa's
process per transfer is counted by "perf stat -e task-clock" where perf
runs, since sampling misses the end of each short-lived process; the ratios
ours/theirs are printed.

Usage: bench/directory_compare.py BUILD_DIR [--entries N] [--searches N]
[--downloads N] [--keep]. Loopback only.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import ldap3

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sip_bench import free_udp_port, stop, wait_for_sip  # noqa: E402
from web_compare import free_tcp_port, wait_for_tcp  # noqa: E402

FIRST_NAMES = ["James", "Anna", "John", "Maria", "Peter", "Julia", "Karl", "Jane", "Otto", "Eva"]


def run_searches(port, user, password, count, base):
    server = ldap3.Server("127.0.0.1", port=port, get_info=ldap3.NONE, connect_timeout=30)
    conn = ldap3.Connection(server, user=user, password=password, auto_bind=ldap3.AUTO_BIND_NO_TLS,
                            receive_timeout=60)
    found = 0
    for _ in range(count):
        conn.search(base, "(cn=J*)", search_scope=ldap3.SUBTREE, attributes=["cn", "telephoneNumber"])
        found = len(conn.entries)
    conn.unbind()
    return found


def run_downloads(port, count, work):
    good = 0
    target = os.path.join(work, "got.bin")
    for _ in range(count):
        subprocess.run(["tftp", "-m", "binary", "127.0.0.1", str(port), "-c", "get", "file1m.bin", target],
                       cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        if os.path.exists(target) and os.path.getsize(target) == 1048576:
            good += 1
        if os.path.exists(target):
            os.remove(target)
    return good


def descendant_cpu(root):
    """{pid: utime+stime in seconds} of the root and its descendants now."""
    out = {}
    stats = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    stats[int(name)] = f.read().rsplit(")", 1)[1].split()
            except OSError:
                pass
    family = {root}
    grew = True
    while grew:
        grew = False
        for pid, fields in stats.items():
            if pid not in family and int(fields[1]) in family:
                family.add(pid)
                grew = True
    ticks = os.sysconf("SC_CLK_TCK")
    for pid in family:
        if pid in stats:
            out[pid] = (int(stats[pid][11]) + int(stats[pid][12])) / ticks
    return out


def measure(proc, work):
    """CPU of the server's tree over the work: short-lived children (one per
    transfer for tftpd-hpa, never reaped into the parent's counts) are
    sampled every 20 ms while the work runs."""
    import threading
    seen = {}
    done = threading.Event()

    def sample():
        while True:
            for pid, cpu in descendant_cpu(proc.pid).items():
                seen[pid] = max(seen.get(pid, 0.0), cpu)
            if done.wait(0.02):
                return

    before = descendant_cpu(proc.pid)
    sampler = threading.Thread(target=sample)
    sampler.start()
    started = time.time()
    result = work()
    elapsed = time.time() - started
    time.sleep(0.2)
    done.set()
    sampler.join()
    for pid, cpu in descendant_cpu(proc.pid).items():
        seen[pid] = max(seen.get(pid, 0.0), cpu)
    total = sum(cpu - before.get(pid, 0.0) for pid, cpu in seen.items())
    return result, total, elapsed


def ours(build, args, work):
    run_dir = os.path.join(work, "ours")
    sip, ldap, tftp = free_udp_port(), free_tcp_port(), free_udp_port()
    subprocess.run([os.path.join(build, "bench", "directory_setup"), run_dir, str(sip), str(ldap), str(tftp),
                    str(args.entries)], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(run_dir, "output.txt"), "w") as out:
        proc = subprocess.Popen([os.path.abspath(os.path.join(build, "pbx")), "--no-daemon", "--dir", "."],
                                cwd=run_dir, stdout=out, stderr=subprocess.STDOUT)
    try:
        if not wait_for_sip(sip, proc) or not wait_for_tcp(ldap, proc):
            print("ours did not start")
            return None
        found, search_cpu, search_s = measure(
            proc, lambda: run_searches(ldap, "cn=1000,dc=dir.test", "pw1000", args.searches, "dc=dir.test"))
        good, tftp_cpu, tftp_s = measure(proc, lambda: run_downloads(tftp, args.downloads, work))
        print("ours: %d searches (%d entries each) CPU %.2f s over %.1f s; %d/%d downloads CPU %.2f s over %.1f s"
              % (args.searches, found, search_cpu, search_s, good, args.downloads, tftp_cpu, tftp_s))
        return search_cpu, tftp_cpu
    finally:
        stop(proc)


def slapd(args, work):
    folder = os.path.join(work, "slapd")
    os.makedirs(os.path.join(folder, "db"))
    conf = os.path.join(folder, "slapd.conf")
    with open(conf, "w") as f:
        f.write("include /etc/ldap/schema/core.schema\ninclude /etc/ldap/schema/cosine.schema\n"
                "include /etc/ldap/schema/inetorgperson.schema\nmodulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                "pidfile %s/slapd.pid\ndatabase mdb\nmaxsize 104857600\nsuffix \"dc=dir,dc=test\"\n"
                "rootdn \"cn=admin,dc=dir,dc=test\"\nrootpw secret\ndirectory %s/db\n" % (folder, folder))
    ldif = os.path.join(folder, "entries.ldif")
    with open(ldif, "w") as f:
        f.write("dn: dc=dir,dc=test\nobjectClass: dcObject\nobjectClass: organization\ndc: dir\no: dir\n\n")
        for n in range(args.entries):
            number = 1000 + n
            first, last = FIRST_NAMES[n % 10], "Name%d" % number
            f.write("dn: cn=%s %s,dc=dir,dc=test\nobjectClass: inetOrgPerson\ncn: %s %s\nsn: %s\ngivenName: %s\n"
                    "telephoneNumber: %d\n\n" % (first, last, first, last, last, first, number))
    subprocess.run(["slapadd", "-f", conf, "-l", ldif], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    port = free_tcp_port()
    proc = subprocess.Popen(["slapd", "-f", conf, "-h", "ldap://127.0.0.1:%d/" % port, "-d", "0"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_for_tcp(port, proc):
            print("slapd did not start")
            return None
        found, cpu, elapsed = measure(
            proc, lambda: run_searches(port, "cn=admin,dc=dir,dc=test", "secret", args.searches, "dc=dir,dc=test"))
        print("slapd: %d searches (%d entries each) CPU %.2f s over %.1f s" % (args.searches, found, cpu, elapsed))
        return cpu
    finally:
        stop(proc)


def children_of(pid):
    out = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        out.append(int(name))
            except OSError:
                pass
    return out


def task_clock_seconds(path):
    """The task-clock total of a "perf stat -x ," file, or None."""
    try:
        with open(path) as f:
            for line in f:
                fields = line.strip().split(",")
                if len(fields) > 2 and fields[2] == "task-clock" and fields[1] == "msec":
                    return float(fields[0]) / 1000
    except (OSError, ValueError):
        pass
    return None


def tftpd(args, work):
    """tftpd-hpa forks a process per transfer and ignores SIGCHLD, so no
    parent's counts ever hold the transfers' CPU, and sampling /proc misses
    what each short-lived process spends after its last sample. Where perf
    can count, in.tftpd runs under "perf stat -e task-clock", which counts
    every process of its tree to the end; else /proc is sampled as for ours
    (a lower bound)."""
    folder = os.path.join(work, "tftpd")
    os.makedirs(folder)
    shutil.copy(os.path.join(work, "ours", "tftp", "file1m.bin"), os.path.join(folder, "file1m.bin"))
    os.chmod(work, 0o755)
    os.chmod(folder, 0o755)
    os.chmod(os.path.join(folder, "file1m.bin"), 0o644)
    port = free_udp_port()
    command = ["in.tftpd", "-L", "-s", folder, "-a", "127.0.0.1:%d" % port]
    counts = os.path.join(work, "tftpd-task-clock.txt")
    counted = shutil.which("perf") is not None
    proc = None
    if counted:
        proc = subprocess.Popen(["perf", "stat", "-e", "task-clock", "-x", ",", "-o", counts, "--"] + command,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)  # no readiness signal: a failed first download would show in the count
        if proc.poll() is not None:  # perf may not count here
            counted = False
    if not counted:
        proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
    try:
        if counted:
            started = time.time()
            good = run_downloads(port, args.downloads, work)
            elapsed = time.time() - started
            for child in children_of(proc.pid):
                os.kill(child, signal.SIGTERM)
            proc.wait(timeout=60)
            cpu = task_clock_seconds(counts)
            if cpu is None:
                print("tftpd-hpa: perf stat gave no task-clock")
                return None
            how = "perf task-clock of its process tree"
        else:
            good, cpu, elapsed = measure(proc, lambda: run_downloads(port, args.downloads, work))
            how = "sampled from /proc, a lower bound"
        print("tftpd-hpa: %d/%d downloads CPU %.2f s over %.1f s (%s)" % (good, args.downloads, cpu, elapsed, how))
        return cpu
    finally:
        stop(proc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--entries", type=int, default=1000)
    parser.add_argument("--searches", type=int, default=1000)
    parser.add_argument("--downloads", type=int, default=100)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="pbx-directory-")
    try:
        mine = ours(args.build, args, work)
        if mine is None:
            return 1
        theirs_ldap = slapd(args, work)
        theirs_tftp = tftpd(args, work)
        if theirs_ldap:
            print("search CPU ours/slapd: %.2f (aim: at most 2)" % (mine[0] / theirs_ldap))
        if theirs_tftp:
            print("download CPU ours/tftpd-hpa: %.2f (aim: at most 2)" % (mine[1] / theirs_tftp))
        return 0
    finally:
        if args.keep:
            print("kept %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


sys.exit(main())
