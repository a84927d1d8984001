#!/usr/bin/python3
"""WebSocket keep-alive commands beside a python3-websockets server, in one
run.

Prepares a folder with web_tls_setup (HTTP on loopback) with the setting
allow_wrtc_trunk "true", so that the call-button page's anonymous upgrade
opens the channel, and starts the real program on it. The same asyncio
client (a small RFC 6455 client written here: masked text frames, no
compression offered) opens CONNECTIONS channels and sends
{"action":"wskeepalive"} on each, waiting for every answer before the next,
until MESSAGES round trips are done; then the same against a
python3-websockets server that answers every message with the same
{"wskeepalive":"true"}.

For each server it prints the rate and the CPU-seconds per message
(utime+stime of the server's process tree from /proc, connections opened
before the measured time), and the ratio ours / peer's. The aim is at most
0.25.

Measured on the shared 8-vCPU machine (2026-12-15, defaults, one run under
the load of other builds): ours 11.2 us per message (25,500 round trips/s),
python3-websockets 49.7 us (20,000/s): ratio 0.225.

Usage: bench/websocket_compare.py BUILD_DIR [--messages N] [--connections N].
Loopback only; every step is bounded in time and both servers are stopped
at the end. Without python3-websockets the peer is left out.
"""
import argparse
import asyncio
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sip_bench import free_udp_port, stop, tree_cpu_seconds, wait_for_sip  # noqa: E402
from web_tls_compare import free_tcp_port  # noqa: E402

REQUEST = b'{"action":"wskeepalive"}'
ANSWER = b'{"wskeepalive":"true"}'
MASK = b"\x11\x22\x33\x44"
FRAME = bytes([0x81, 0x80 | len(REQUEST)]) + MASK + bytes(b ^ MASK[i % 4] for i, b in enumerate(REQUEST))
LIMIT = 120.0

PEER = r'''
import asyncio, sys
import websockets

async def answer(ws, path=None):
    async for message in ws:
        await ws.send('{"wskeepalive":"true"}')

async def main():
    async with websockets.serve(answer, "127.0.0.1", int(sys.argv[1]), compression=None, ping_interval=None):
        print("listening", flush=True)
        await asyncio.Future()

asyncio.run(main())
'''


async def open_channel(port, path):
    reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), LIMIT)
    key = base64.b64encode(os.urandom(16)).decode()
    writer.write(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                  "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, port, key)).encode())
    head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), LIMIT)
    if b" 101 " not in head.split(b"\r\n", 1)[0]:
        raise RuntimeError("no upgrade: %r" % head[:80])
    return reader, writer


async def read_text(reader, writer):
    """The next text frame's payload; pings are answered on the way."""
    while True:
        head = await reader.readexactly(2)
        n = head[1] & 0x7F
        if n == 126:
            n = int.from_bytes(await reader.readexactly(2), "big")
        elif n == 127:
            n = int.from_bytes(await reader.readexactly(8), "big")
        payload = await reader.readexactly(n)
        opcode = head[0] & 0x0F
        if opcode == 9:
            writer.write(bytes([0x8A, 0x80 | len(payload)]) + MASK + bytes(b ^ MASK[i % 4] for i, b in enumerate(payload)))
            continue
        if opcode == 1:
            return payload


async def run_load(port, path, messages, connections):
    channels = [await open_channel(port, path) for _ in range(connections)]
    per = messages // connections

    async def one(reader, writer):
        for _ in range(per):
            writer.write(FRAME)
            if await asyncio.wait_for(read_text(reader, writer), LIMIT) != ANSWER:
                raise RuntimeError("unexpected answer")

    return channels, per * connections, one


def measure(name, proc, port, path, messages, connections):
    async def go():
        channels, total, one = await run_load(port, path, messages, connections)
        cpu0 = tree_cpu_seconds(proc.pid)
        t0 = time.time()
        await asyncio.gather(*(one(r, w) for r, w in channels))
        elapsed = time.time() - t0
        cpu = tree_cpu_seconds(proc.pid) - cpu0
        for _, w in channels:
            w.close()
        return total, elapsed, cpu

    total, elapsed, cpu = asyncio.run(go())
    per_message = cpu / total
    print("%s: %d round trips over %d connections in %.1f s (%.0f/s), CPU %.2f s, %.2f us per message" %
          (name, total, connections, elapsed, total / elapsed, cpu, per_message * 1e6))
    return per_message


def ours(build, args):
    run_dir = tempfile.mkdtemp(prefix="pbx-websocket-")
    try:
        sip = free_udp_port()
        http = free_tcp_port()
        https = free_tcp_port((http,))
        tls = free_tcp_port((http, https))
        subprocess.run([os.path.join(build, "bench", "web_tls_setup"), run_dir, str(sip), str(http), str(https),
                        str(tls)], check=True, stdout=subprocess.DEVNULL)
        settings = os.path.join(run_dir, "pbx.xml")
        with open(settings) as f:
            text = f.read()
        with open(settings, "w") as f:
            f.write(text.replace("</pbx-config>", "<allow_wrtc_trunk>true</allow_wrtc_trunk></pbx-config>"))
        with open(os.path.join(run_dir, "output.txt"), "w") as out:
            proc = subprocess.Popen([os.path.abspath(os.path.join(build, "pbx")), "--no-daemon", "--dir", "."],
                                    cwd=run_dir, stdout=out, stderr=subprocess.STDOUT)
        try:
            if not wait_for_sip(sip, proc):
                print("ours did not answer on 127.0.0.1:%d" % sip)
                return None
            return measure("ours", proc, http, "/usr_callbutton.htm", args.messages, args.connections)
        finally:
            stop(proc)
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)


def peer(args):
    try:
        import websockets  # noqa: F401
    except ImportError:
        print("python3-websockets is not installed: the peer is left out")
        return None
    port = free_tcp_port()
    proc = subprocess.Popen(["/usr/bin/python3", "-c", PEER, str(port)], stdout=subprocess.PIPE, text=True)
    try:
        if proc.stdout.readline().strip() != "listening":
            print("the python3-websockets server did not start")
            return None
        return measure("python3-websockets", proc, port, "/", args.messages, args.connections)
    finally:
        stop(proc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--messages", type=int, default=100000)
    parser.add_argument("--connections", type=int, default=20)
    args = parser.parse_args()
    mine = ours(args.build, args)
    theirs = peer(args)
    if mine is not None and theirs:
        print("websocket keep-alive: CPU per message ours / python3-websockets = %.3f (aim: at most 0.25)" %
              (mine / theirs))


if __name__ == "__main__":
    main()
