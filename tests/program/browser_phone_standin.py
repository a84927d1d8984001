# A browser phone stand-in for websocket_program_test: python3-aiortc behind
# a small WebSocket client of the JSON channel. It logs in as an extension
# (Basic), registers with "sip-register", waits for an offered call
# ("invitesdp" and its "candidate"), answers it with "sdp-200ok" from a
# WebRTC peer connection that sends a tone, waits until DTLS-SRTP is up and
# audio arrives, and hangs up with "sip-bye". ICE uses loopback only.
# With a number it places the call instead ("sdp-packet" with its offer,
# then the PBX's "sdp" answer and "candidate"); with "hold" after the number
# it holds the call once audio flows ("wrtc-hold" sendonly), takes it back
# (sendrecv) once the hold is answered, and hangs up once audio flows again;
# with "keys=DIGITS FLAG" it sends each digit as "sip-info" once audio flows
# and hangs up once the file FLAG exists.
# With "moved" after the number it keeps the call until the PBX says that it
# now connects another party ("callerid"), tells whether audio flows after
# that, and hangs up.
# With "ring" in place of a number it only rings ("sip-ringing") for the
# call it is offered and confirms the CANCEL that ends it; with "busy" it
# rejects the call it is offered ("sip-busy").
# With "vanish" it answers and, once audio flows, ends at once without a
# word on the channel (a tab closed in the middle of the call).
# With "stay FLAG..." it answers and keeps the call: as each flag file
# appears in turn it tells whether a second's worth of audio arrives after
# it, and at the end it confirms the far party's hang-up ("bye-response").
#   browser_phone_standin.py HTTP_PORT USER PASSWORD [NUMBER [hold | moved | keys=DIGITS FLAG] | ring | busy | vanish | stay FLAG...]
import asyncio
import base64
import fractions
import json
import math
import os
import sys
import time

import aioice.ice
import numpy
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.mediastreams import AudioStreamTrack
from av import AudioFrame

# Loopback only: the test sends no traffic elsewhere.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"] if use_ipv4 else []

PORT, USER, PASSWORD = int(sys.argv[1]), sys.argv[2], sys.argv[3]
NUMBER = sys.argv[4] if len(sys.argv) > 4 else None
HOLD = len(sys.argv) > 5 and sys.argv[5] == "hold"
KEYS = sys.argv[5][5:] if len(sys.argv) > 6 and sys.argv[5].startswith("keys=") else None
FLAG = sys.argv[6] if KEYS is not None else None
LIMIT = 60


class tone(AudioStreamTrack):
    """A 440 Hz tone, 20 ms frames of 8 kHz."""

    def __init__(self):
        super().__init__()
        self.sent = 0

    async def recv(self):
        await asyncio.sleep(0.02)
        t = numpy.arange(self.sent * 160, (self.sent + 1) * 160) / 8000.0
        samples = (numpy.sin(2 * math.pi * 440 * t) * 8000).astype(numpy.int16).reshape(1, -1)
        frame = AudioFrame.from_ndarray(samples, format="s16", layout="mono")
        frame.sample_rate = 8000
        frame.pts = self.sent * 160
        frame.time_base = fractions.Fraction(1, 8000)
        self.sent += 1
        return frame


async def channel():
    reader, writer = await asyncio.open_connection("127.0.0.1", PORT)
    key = base64.b64encode(os.urandom(16)).decode()
    auth = base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
    writer.write(("GET /ws HTTP/1.1\r\nHost: example.com:%d\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                  "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nAuthorization: Basic %s\r\n\r\n"
                  % (PORT, key, auth)).encode())
    head = await reader.readuntil(b"\r\n\r\n")
    print(head.split(b"\r\n")[0].decode(), flush=True)
    return reader, writer


def send(writer, message):
    payload = json.dumps(message).encode()
    mask = os.urandom(4)
    n = len(payload)
    head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + n.to_bytes(2, "big"))
    writer.write(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


async def next_text(reader, writer):
    while True:
        head = await reader.readexactly(2)
        n = head[1] & 0x7F
        if n == 126:
            n = int.from_bytes(await reader.readexactly(2), "big")
        elif n == 127:
            n = int.from_bytes(await reader.readexactly(8), "big")
        payload = await reader.readexactly(n)
        if head[0] & 0x0F == 9:
            mask = os.urandom(4)
            writer.write(bytes([0x8A, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
        elif head[0] & 0x0F == 1:
            return json.loads(payload)


def on_track_counter(pc):
    received = {"frames": 0}

    @pc.on("track")
    def on_track(track):
        async def count():
            while True:
                await track.recv()
                received["frames"] += 1
        asyncio.ensure_future(count())

    return received


# Sends a keep-alive and waits for its answer: the program has then taken
# every message sent before it.
async def keepalive_answered(writer):
    send(writer, {"action": "wskeepalive"})
    while "wskeepalive" not in await asyncio.wait_for(texts.get(), LIMIT):
        pass


async def talk_and_hang_up(pc, received, reader, writer, call_id):
    await frames_flow(pc, received, 50)
    print("state", pc.connectionState, "frames", received["frames"] >= 50, flush=True)
    send(writer, {"action": "sip-bye", "callid": call_id})
    await keepalive_answered(writer)
    await pc.close()
    print("done", flush=True)


# Waits until the connection is up and count frames arrived, or LIMIT
# seconds passed; whether they did.
async def frames_flow(pc, received, count):
    end = time.time() + LIMIT
    while time.time() < end and (pc.connectionState != "connected" or received["frames"] < count):
        await asyncio.sleep(0.1)
    return pc.connectionState == "connected" and received["frames"] >= count


async def hold_answer(writer, call_id, direction):
    send(writer, {"action": "wrtc-hold", "callid": call_id, "holdcmd": direction})
    while True:
        message = await asyncio.wait_for(texts.get(), LIMIT)
        if "sdp" in message and message.get("callid") == call_id:
            return message
        if "bye" in message:
            return None


async def hold_and_resume(pc, received, writer, call_id):
    print("talking", await frames_flow(pc, received, 50), flush=True)
    held = await hold_answer(writer, call_id, "sendonly")
    print("held", held is not None and held.get("code") == 200, flush=True)
    resumed = await hold_answer(writer, call_id, "sendrecv")
    print("resumed", resumed is not None and resumed.get("code") == 200, flush=True)
    # Audio reaches the browser again: a second's worth after the answer.
    print("after resume frames", await frames_flow(pc, received, received["frames"] + 50), flush=True)


async def answer_call(reader, writer):
    offer = None
    candidate = None
    while offer is None or candidate is None:
        message = await asyncio.wait_for(texts.get(), LIMIT)
        if "invitesdp" in message:
            offer = message
        elif "candidate" in message:
            candidate = message["candidate"]
    print("offer", "UDP/TLS/RTP/SAVPF" in offer["invitesdp"], "a=fingerprint:sha-256 " in offer["invitesdp"],
          flush=True)
    pc = RTCPeerConnection()
    received = on_track_counter(pc)
    pc.addTrack(tone())
    await pc.setRemoteDescription(RTCSessionDescription(sdp=offer["invitesdp"] + candidate, type="offer"))
    await pc.setLocalDescription(await pc.createAnswer())
    send(writer, {"action": "sdp-200ok", "callid": offer["callid"], "cseq": offer["cseq"],
                  "sdp": {"type": "answer", "sdp": behind_nat(pc.localDescription.sdp)}})
    if NUMBER == "stay":
        await stay(pc, received, writer, offer["callid"])
        return
    if NUMBER == "vanish":
        # A tab closed in the middle of the call: no hang-up, the channel
        # and the media just end.
        print("talking", await frames_flow(pc, received, 50), flush=True)
        os._exit(0)
    await talk_and_hang_up(pc, received, reader, writer, offer["callid"])


# The answered call is kept; audio after each flag, then the far party's
# hang-up is confirmed.
async def stay(pc, received, writer, call_id):
    print("talking", await frames_flow(pc, received, 50), flush=True)
    for flag in sys.argv[5:]:
        end = time.time() + 4 * LIMIT
        while time.time() < end and not os.path.exists(flag):
            await asyncio.sleep(0.1)
        print("after", flag, "frames", await frames_flow(pc, received, received["frames"] + 50), flush=True)
    while True:
        message = await asyncio.wait_for(texts.get(), 4 * LIMIT)
        if "bye" in message and message.get("callid") == call_id:
            send(writer, {"action": "bye-response", "callid": call_id, "cseq": message.get("cseq", "")})
            break
    await keepalive_answered(writer)
    await pc.close()
    print("ended", flush=True)


# A browser behind a NAT: with STANDIN_SDP_ADDRESS set, the offer or answer names
# that address (where nothing listens) in its c= line and candidates, while
# ICE and media still come from 127.0.0.1.
def behind_nat(sdp):
    address = os.environ.get("STANDIN_SDP_ADDRESS")
    if not address:
        return sdp
    return sdp.replace("c=IN IP4 127.0.0.1", "c=IN IP4 " + address).replace(" 127.0.0.1 ", " %s " % address)


async def place_call(reader, writer):
    pc = RTCPeerConnection()
    received = on_track_counter(pc)
    pc.addTrack(tone())
    await pc.setLocalDescription(await pc.createOffer())
    call_id = "standin-" + base64.b16encode(os.urandom(6)).decode().lower()
    send(writer, {"action": "sdp-packet", "callid": call_id, "to": NUMBER,
                  "sdp": {"type": "offer", "sdp": behind_nat(pc.localDescription.sdp)}})
    answer = None
    candidate = None
    while answer is None or candidate is None:
        message = await asyncio.wait_for(texts.get(), LIMIT)
        if "sdp" in message and message.get("code") == 200:
            answer = message
        elif "candidate" in message and answer is not None:
            candidate = message["candidate"]
        elif "bye" in message:
            print("refused", flush=True)
            return
    print("answer", "UDP/TLS/RTP/SAVPF" in answer["sdp"], flush=True)
    await pc.setRemoteDescription(RTCSessionDescription(sdp=answer["sdp"] + "a=" + candidate, type="answer"))
    if HOLD:
        await hold_and_resume(pc, received, writer, call_id)
    if KEYS is not None:
        await send_keys(pc, received, writer, call_id)
    if len(sys.argv) > 5 and sys.argv[5] == "moved":
        await hear_the_new_party(pc, received, call_id)
    await talk_and_hang_up(pc, received, reader, writer, call_id)


async def hear_the_new_party(pc, received, call_id):
    print("talking", await frames_flow(pc, received, 50), flush=True)
    while True:
        message = await asyncio.wait_for(texts.get(), 4 * LIMIT)
        if message.get("action") == "callerid" and message.get("callid") == call_id:
            print("now with", message.get("number"), flush=True)
            break
        if "bye" in message:
            print("ended before the new party", flush=True)
            return
    print("after the new party frames", await frames_flow(pc, received, received["frames"] + 50), flush=True)


# The keys as "sip-info", one every half second once audio flows, then the
# call stays up until the flag file exists.
async def send_keys(pc, received, writer, call_id):
    print("talking", await frames_flow(pc, received, 50), flush=True)
    for key in KEYS:
        send(writer, {"action": "sip-info", "callid": call_id, "dtmf": key})
        await asyncio.sleep(0.5)
    print("keys sent", flush=True)
    end = time.time() + 4 * LIMIT
    while time.time() < end and not os.path.exists(FLAG):
        await asyncio.sleep(0.1)


# Answers the message with the action (its callid and cseq) and, once the
# program has taken the answer, says so.
async def answer_taken(writer, message, action, said):
    send(writer, {"action": action, "callid": message["callid"], "cseq": message["cseq"]})
    await keepalive_answered(writer)
    print(said, flush=True)


async def ring_only(reader, writer):
    while True:
        message = await asyncio.wait_for(texts.get(), 4 * LIMIT)
        if "invitesdp" in message:
            print("offered", flush=True)
            if NUMBER == "busy":
                await answer_taken(writer, message, "sip-busy", "rejected")
                return
            send(writer, {"action": "sip-ringing", "callid": message["callid"], "cseq": message["cseq"]})
        elif "cancel" in message:
            await answer_taken(writer, message, "cancel-response", "cancelled")
            return
        elif "bye" in message:
            print("ended", flush=True)
            return


# Every text message in arrival order. One reader takes frames off the
# channel all the time, so pings are answered even while the peer
# connection is still coming up.
texts = None


async def pump(reader, writer):
    try:
        while True:
            texts.put_nowait(await next_text(reader, writer))
    except asyncio.IncompleteReadError:
        texts.put_nowait({"closed": True})


async def main():
    global texts
    texts = asyncio.Queue()
    reader, writer = await channel()
    asyncio.ensure_future(pump(reader, writer))
    send(writer, {"action": "sip-register", "useragent": "aiortc-standin"})
    print("registered", flush=True)
    if NUMBER in ("ring", "busy"):
        await ring_only(reader, writer)
    elif NUMBER and NUMBER not in ("stay", "vanish", "busy"):
        await place_call(reader, writer)
    else:
        await answer_call(reader, writer)


asyncio.run(main())
