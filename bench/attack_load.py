#!/usr/bin/python3
"""The whole program under attack from many loopback addresses, full size.

Three runs, each on a fresh folder prepared by register_setup (domain
example.com, accounts 1000..1999, passwords "pw<number>"), with phones 1000
and 1001 registered from loopback:
  guess:  wrong-password REGISTERs for account 1000 from 5,000 addresses
          (127.2.x.y) at 2,500/s for 30 s, blacklist_attempts 10; prints how
          many addresses sent 10 or more and how many were black-listed, and
          how many of the registered phone's calls (one a second meanwhile)
          connected;
  flood:  new INVITEs from rotating unknown addresses at 20/s while phone
          1000 makes 30 calls to 1001; prints the calls that connected and
          the 503s the flood got;
  fuzz:   60,000 mutated datagrams at 2,000/s with every packet logged to
          the log file; prints the lines at level 0 and the bytes below 0x20
          (tab and line feed aside) the file got from them.

Measured on the shared 8-vCPU machine under load (2026-12-14): guess sent
74,997 REGISTERs in 33 s, all 5,000 addresses sent 10 or more and all 5,000
were black-listed, 30 of 30 calls connected; flood: 30 of 30 calls
connected while the flood got 503s; fuzz: 60,000 datagrams, 35 MB logged,
no line at level 0, no raw control byte, the program still answering.

Usage: bench/attack_load.py BUILD_DIR [--addresses N] [--rate N]
[--seconds N] [--datagrams N]. Loopback only; needs sipp.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sip_bench import free_udp_port, prepare, start_program, stop, wait_for_sip  # noqa: E402
DATA = os.path.join(HERE, "..", "tests", "data")
SCRIPTS = os.path.join(DATA, "system")
SIPP = os.path.join(DATA, "sipp")


class server:
    def __init__(self, build, settings, level="5"):
        self.dir = tempfile.mkdtemp(prefix="pbx-attack-")
        self.port = free_udp_port()
        prepare(build, "register_setup", self.dir, self.port, "example.com")
        path = os.path.join(self.dir, "pbx.xml")
        text = open(path).read()
        text = text.replace("<blacklist_attempts>100000000</blacklist_attempts>", "")
        text = text.replace("</pbx-config>", settings + "</pbx-config>")
        open(path, "w").write(text)
        self.proc = start_program(build, self.dir, log=level)
        if not wait_for_sip(self.port, self.proc, 300.0):
            tail = self.output()
            self.stop()
            raise SystemExit("the program did not answer on 127.0.0.1:%d (exit %s):\n%s"
                             % (self.port, self.proc.poll(), "".join(tail.splitlines(True)[-15:])))

    def register(self, user, port):
        subprocess.run(["sipp", "127.0.0.1:%d" % self.port, "-sf", os.path.join(SIPP, "phone_register.xml"), "-s",
                        user, "-au", user, "-ap", "pw" + user, "-key", "domain", "example.com", "-key", "expires",
                        "300", "-m", "1", "-t", "u1", "-i", "127.0.0.1", "-p", str(port), "-recv_timeout", "30000",
                        "-timeout", "60s", "-nostdin"], cwd=self.dir, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def calls(self, caller_port, callee_port, count, per_second):
        """Phone 1000 calls 1001 count times; gives the calls that connected."""
        callee = subprocess.Popen(["sipp", "-sf", os.path.join(SIPP, "phone_answer.xml"), "-m", str(count), "-t",
                                   "u1", "-i", "127.0.0.1", "-p", str(callee_port), "-mi", "127.0.0.1", "-mp",
                                   str(free_udp_port()), "-recv_timeout", "120000", "-timeout", "600s", "-nostdin"],
                                  cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        log = os.path.join(self.dir, "calls.log")
        subprocess.run(["sipp", "127.0.0.1:%d" % self.port, "-sf", os.path.join(SIPP, "quick_call_uac.xml"), "-s",
                        "1001", "-key", "from", "1000", "-au", "1000", "-ap", "pw1000", "-auth_uri",
                        "1001@example.com", "-m", str(count), "-l", "1", "-r", str(per_second), "-t", "u1", "-i",
                        "127.0.0.1", "-p", str(caller_port), "-mi", "127.0.0.1", "-mp", str(free_udp_port()),
                        "-recv_timeout", "30000", "-timeout", "600s", "-nostdin", "-trace_logs", "-log_file", log],
                       cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            callee.wait(timeout=60)
        except subprocess.TimeoutExpired:
            callee.kill()
        return open(log).read().count("connected") if os.path.exists(log) else 0

    def script(self, name, arguments):
        return subprocess.run(["/usr/bin/python3", os.path.join(SCRIPTS, name)] + [str(a) for a in arguments],
                              cwd=self.dir, capture_output=True, text=True).stdout

    def output(self):
        return open(os.path.join(self.dir, "output.txt"), errors="replace").read()

    def two_phones(self):
        """Phones 1000 and 1001 registered, each from a port of its own:
        (the caller's port, the callee's)."""
        caller, callee = free_udp_port(), free_udp_port()
        self.register("1000", caller)
        self.register("1001", callee)
        return caller, callee

    def script_in_background(self, name, arguments):
        """Starts the script in a thread: (the thread, a dict whose "out" is
        the script's output once the thread ended)."""
        load = {}
        thread = threading.Thread(target=lambda: load.update(out=self.script(name, arguments)))
        thread.start()
        return thread, load

    def stop(self):
        stop(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


def value(output, name):
    match = re.search(r"^%s (\d+)$" % re.escape(name), output, re.M)
    return int(match.group(1)) if match else -1


def guess(build, args):
    s = server(build, "<blacklist_attempts>10</blacklist_attempts>")
    try:
        caller, callee = s.two_phones()
        thread, load = s.script_in_background("sip_scan_load.py", [s.port, "REGISTER", "example.com", "1000",
                                                                   args.addresses, args.rate, args.seconds, 2])
        connected = s.calls(caller, callee, int(args.seconds), 1)
        thread.join()
        listed = set(re.findall(r"Address (127\.2\.[0-9.]+) \(every port\) black-listed", s.output()))
        print("guess: %s" % " ".join(load["out"].split("\n")))
        print("guess: %d addresses sent 10 or more, %d black-listed; calls connected %d of %d"
              % (value(load["out"], "addresses_with_10"), len(listed), connected, int(args.seconds)))
    finally:
        s.stop()


def flood(build, args):
    s = server(build, "")
    try:
        caller, callee = s.two_phones()
        thread, load = s.script_in_background("sip_scan_load.py", [s.port, "INVITE", "example.com", "1001", 500,
                                                                   20, 45, 4])
        time.sleep(2)
        connected = s.calls(caller, callee, 30, 2)
        thread.join()
        print("flood: calls connected %d of 30; the flood's answers: %s"
              % (connected, " ".join(l for l in load["out"].split("\n") if l.startswith("code"))))
    finally:
        s.stop()


def fuzz(build, args):
    s = server(build, "<log_filename>pbx-log.txt</log_filename><log_sip_register>true</log_sip_register>"
                      "<log_sip_subnot>true</log_sip_subnot><log_sip_other>true</log_sip_other>"
                      "<log_sip_dialog>true</log_sip_dialog>", "9")
    try:
        path = os.path.join(s.dir, "pbx-log.txt")
        while not os.path.exists(path):
            time.sleep(0.2)
        mark = os.path.getsize(path)
        out = s.script("sip_fuzz.py", [s.port, args.datagrams, 7, 2000, 3])
        s.script("sip_probe.py", [s.port, "end-of-fuzz"])
        end = time.time() + 120
        data = b""
        while time.time() < end:
            data = open(path, "rb").read()[mark:]
            if b"end-of-fuzz" in data:
                break
            time.sleep(0.5)
        level0 = data.count(b"\n[0] ")
        raw = sum(1 for b in data if b < 0x20 and b not in (9, 10))
        print("fuzz: %s; %d bytes logged, %d lines at level 0, %d raw control bytes; still answering: %s"
              % (out.strip(), len(data), level0, raw, "yes" if b"end-of-fuzz" in data else "no"))
    finally:
        s.stop()


def flood_arguments(number):
    """A parser of BUILD_DIR and the size of a flood from many addresses:
    --addresses, and --rate (per second) and --seconds of the type given."""
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--addresses", type=int, default=5000)
    parser.add_argument("--rate", type=number, default=number(2500))
    parser.add_argument("--seconds", type=number, default=number(30))
    return parser


def main():
    parser = flood_arguments(int)
    parser.add_argument("--datagrams", type=int, default=60000)
    args = parser.parse_args()
    guess(args.build, args)
    flood(args.build, args)
    fuzz(args.build, args)


if __name__ == "__main__":
    main()
